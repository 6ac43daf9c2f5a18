#include "pool/insert.h"

#include "fsbuf/fsbuf.h"
#include "pool/adjust.h"
#include "pool/pool_io.h"
#include "pool/region_search.h"
#include "pool/writer_lock.h"
#include "image/append_lock.h"

namespace stasis::pool {

std::int32_t insertIntoRegion(StasisPoRecord &po, StasisFsbuf *fsbuf, std::uint32_t regionPos,
                              StasisPoolRegion &region, std::uint32_t flags, std::uint32_t &taken) {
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
    // Only the slot goes out: nothing else of the region changed (nobody else writes it under the
    // writer lock), and a 4-byte word at a 4-aligned position lies within one sector, so a power
    // loss leaves the slot either empty or naming the record, never half of each. The flush makes
    // the entry durable before the insertion answers 0.
    const std::uint32_t slotPos = regionPos + static_cast<std::uint32_t>(offsetof(StasisPoolRegion, slots)) +
                                  4 * static_cast<std::uint32_t>(slot);
    if (const std::int32_t s = writeAt(fsbuf, slotPos, region.slots[slot], 4); s != STASIS_OK) return s;
    if (fsbuf::syncToDisk(fsbuf) != STASIS_OK) return STASIS_E_WRITE;
    taken = takenSlots(region);
    return STASIS_OK;
}

void adjustIfCrowded(std::int32_t status, std::uint32_t taken, StasisFsbuf *fsbuf) {
    if (status == STASIS_OK && taken > STASIS_POOL_CROWDED_SLOTS) (void)adjustRegionsHoldingWriterLock(fsbuf);
}

}  // namespace stasis::pool
