#include "pool/insert.h"

#include "pool/adjust.h"
#include "pool/pool_io.h"
#include "pool/region_search.h"
#include "pool/writer_lock.h"
#include "image/append_lock.h"

namespace stasis::pool {

std::int32_t insertIntoRegion(StasisPoRecord &po, StasisFsbuf *fsbuf, std::uint32_t regionPos,
                              StasisPoolRegion &region, std::uint32_t flags, std::uint32_t &taken) {
    // Byte 512 is held already as the writer lock; a (damaged) region there would unlock it.
    if (regionPos == kWriterLockByte) return STASIS_E_READ;
    stoc::ByteLock regionLock(fsbuf, regionPos);
    if (const std::int32_t s = regionLock.take(); s != STASIS_OK) return s;
    if (const std::int32_t s = readAt(fsbuf, regionPos, &region, sizeof region); s != STASIS_OK) return s;
    const std::int32_t slot = searchInRegion(po, fsbuf, region, flags);
    if (slot < 0) return slot;
    // 0 would empty the slot and 0xFFFFFFFF mark it deleted; either would cut the probe chains
    // that run through it and lose the records behind.
    if (po.poolPos == STASIS_POOL_SLOT_EMPTY || po.poolPos == STASIS_POOL_SLOT_DELETED)
        return STASIS_E_BAD_ARGUMENT;
    StasisStoreLE32(region.slots[slot], po.poolPos);
    if (const std::int32_t s = writeAt(fsbuf, regionPos, &region, sizeof region); s != STASIS_OK) return s;
    taken = takenSlots(region);
    return STASIS_OK;
}

void adjustIfCrowded(std::int32_t status, std::uint32_t taken, StasisFsbuf *fsbuf) {
    if (status == STASIS_OK && taken > STASIS_POOL_CROWDED_SLOTS) (void)adjustRegionsHoldingWriterLock(fsbuf);
}

}  // namespace stasis::pool
