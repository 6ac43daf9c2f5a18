// Taking the library's lock bytes from a test, as another process sharing the file would. The
// lock bytes lie past 4 GiB (stasis32v45/file_head.h), beyond the reach of the exported
// StpFsbufLockRegion and its 32-bit offsets; this call takes the same arguments with a 64-bit
// offset and gives the same statuses: 0, -7 when another handle holds the range, -16 otherwise.
#pragma once

#include <cstdint>

#include "fsbuf/fsbuf.h"

namespace stasis::test {

inline std::int32_t lockRegion(std::uint32_t handle, std::uint64_t offset, std::uint32_t length, std::uint32_t lock) {
    return fsbuf::lockRange(handle, offset, length, lock != 0);
}

}  // namespace stasis::test
