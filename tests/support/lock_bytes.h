// Taking the library's lock bytes from a test, as another process sharing the file would. The
// save lock lies past 4 GiB (stasis32v45/file_head.h), beyond the reach of the exported
// StpFsbufLockRegion and its 32-bit offsets, so the test takes it with the system's own calls and
// the same kind of lock the library takes (an open-file-description lock on POSIX, LockFile on
// Windows). The append lock (35) and the pool writer lock (512) can be taken either way; a test
// that wants Windows' rules (mandatory_locks.h) to see the lock takes it through
// StpFsbufLockRegion, whose calls those rules watch. Answers the library's statuses: 0, -7 when
// another handle holds the range, -16 otherwise.
#pragma once

#include <cstdint>

namespace stasis::test {

std::int32_t lockRegion(std::uint32_t handle, std::uint64_t offset, std::uint32_t length, std::uint32_t lock);

}  // namespace stasis::test
