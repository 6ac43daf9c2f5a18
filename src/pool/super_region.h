// The current super-region: the primary one at offset 512, or the relocated one that the primary
// names. Reading it checks every size and count that the file gives before it indexes memory, so
// that a caller may use `regionCount` positions of the block without further checks.
#pragma once

#include <cstdint>

#include "pool/pool_io.h"

namespace stasis::pool {

struct SuperRegion {
    HeapBlock block;               // the super-region as read: head, then position words
    std::uint32_t regionCount = 0; // regions in use; never more than the block's position words

    std::uint32_t regionPosition(std::uint32_t i) const {
        return StasisLoadLE32(block.get() + STASIS_POOL_SUPER_HEAD_SIZE + 4 * i);
    }
};

// Reads the current super-region into `out.block`. 0; a positioning status; -1 a short read, a
// listCapacity beyond the format's limit, or a region count beyond the position words that the
// super-region holds; -40 no memory. On failure `out.block` holds nothing.
std::int32_t readSuperRegion(StasisFsbuf *fsbuf, SuperRegion &out);

}  // namespace stasis::pool
