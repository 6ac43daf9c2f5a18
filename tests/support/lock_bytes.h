// Taking the library's lock bytes from a test, as another process sharing the file would. The
// lock bytes lie past 4 GiB (stasis32v45/file_head.h), beyond the reach of the exported
// StpFsbufLockRegion and its 32-bit offsets, so the test takes them with the system's own calls
// and the same kind of lock the library takes (an open-file-description lock on POSIX, LockFile
// on Windows). Answers the library's statuses: 0, -7 when another handle holds the range, -16
// otherwise.
#pragma once

#include <cstdint>

namespace stasis::test {

std::int32_t lockRegion(std::uint32_t handle, std::uint64_t offset, std::uint32_t length, std::uint32_t lock);

}  // namespace stasis::test
