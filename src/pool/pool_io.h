// Heap blocks and positioned file transfers of the pool. The pool reads and writes its structures
// straight from and to the file (bypassing the Fsbuf's buffer), so that it sees what other
// processes wrote.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::pool {

struct HeapFree {
    void operator()(void *block) const { platform::heapFree(block); }
};
// A heap block freed at the end of its scope unless released to a caller.
using HeapBlock = std::unique_ptr<std::uint8_t, HeapFree>;

inline HeapBlock heapBlock(std::size_t bytes) {
    return HeapBlock(static_cast<std::uint8_t *>(platform::heapAllocate(bytes)));
}

// Reads `count` bytes at file position `position`: 0, the positioning's status, or -1 when the
// read failed, came up short, or the range does not lie within 32-bit positions.
std::int32_t readAt(StasisFsbuf *fsbuf, std::uint32_t position, void *to, std::uint32_t count);
// Writes `count` bytes at `position`: 0, the positioning's status, or -2.
std::int32_t writeAt(StasisFsbuf *fsbuf, std::uint32_t position, const void *from, std::uint32_t count);

}  // namespace stasis::pool
