#include "pool/super_region.h"

#include <cstddef>
#include <cstring>

namespace stasis::pool {

namespace {

constexpr std::uint32_t blockBytes(std::uint32_t positionWords) {
    return sizeof(StasisSuperRegionHead) + 4 * positionWords;
}

// The head of a super-region block as read. A relocated block's head is read the same way: its
// region count lies where the primary's does.
const StasisSuperRegionHead &headOf(const HeapBlock &block) {
    return *reinterpret_cast<const StasisSuperRegionHead *>(block.get());
}
static_assert(offsetof(StasisRelocatedSuperRegionHead, regionCount) == offsetof(StasisSuperRegionHead, regionCount));

}  // namespace

std::int32_t readSuperRegion(StasisFsbuf *fsbuf, SuperRegion &out) {
    out.block.reset();
    out.regionCount = 0;

    std::uint8_t capacityWord[4];
    if (const std::int32_t s = readAt(fsbuf, STASIS_POOL_LIST_CAPACITY_POS, capacityWord, 4); s != STASIS_OK)
        return s;
    // A super-region block stays below 64 KiB; a larger capacity is damage, and on a 32-bit target
    // 4 x capacity + 32 would wrap around to a small allocation.
    const std::uint32_t listCapacity = StasisLoadLE32(capacityWord);
    if (listCapacity > STASIS_POOL_MAX_LIST_CAPACITY) return STASIS_E_READ;

    HeapBlock block = heapBlock(blockBytes(listCapacity));
    if (!block) return STASIS_E_NO_MEMORY;
    if (const std::int32_t s = readAt(fsbuf, STASIS_POOL_SUPER_REGION_POS, block.get(), blockBytes(listCapacity));
        s != STASIS_OK)
        return s;

    std::uint32_t positionWords = listCapacity;
    const std::uint32_t relocatedPos = StasisLoadLE32(headOf(block).relocatedPos);
    if (relocatedPos != 0) {
        positionWords = StasisLoadLE32(headOf(block).relocatedWords) & 0xFFFFu;
        auto *grown = static_cast<std::uint8_t *>(platform::heapReallocate(block.get(), blockBytes(positionWords)));
        if (grown == nullptr) return STASIS_E_NO_MEMORY;
        (void)block.release();
        block.reset(grown);
        if (const std::int32_t s = readAt(fsbuf, relocatedPos, block.get(), blockBytes(positionWords));
            s != STASIS_OK)
            return s;
    }

    const std::uint32_t regionCount = StasisLoadLE32(headOf(block).regionCount);
    if (regionCount > positionWords) return STASIS_E_READ;
    out.block = std::move(block);
    out.regionCount = regionCount;
    return STASIS_OK;
}

}  // namespace stasis::pool

extern "C" int32_t STASIS_CDECL _ReadSuperRegion(StasisFsbuf *fsbuf, void **result) {
    if (result == nullptr) return STASIS_E_BAD_ARGUMENT;
    *result = nullptr;
    if (fsbuf == nullptr) return STASIS_E_BAD_ARGUMENT;
    stasis::pool::SuperRegion superRegion;
    const std::int32_t status = stasis::pool::readSuperRegion(fsbuf, superRegion);
    *result = superRegion.block.release();
    return status;
}
