/*
 * Searches one region's slot array for the key of a po record, reading each candidate pool record
 * straight from the file and comparing only the keys. The flags choose the outcome: fetch copies
 * the found record and its position into the po record, insert refuses a key that is present and
 * answers a free slot, and the absent-is-error flag turns an empty slot into -41. takenSlots
 * counts occupied slots for the crowding check. The extern "C" entry checks its host arguments
 * before it searches.
 */
#include "pool/region_search.h"

#include <cstddef>
#include <cstring>

#include "pool/pool_io.h"
#include "pool/pool_objects.h"

namespace stasis::pool {

namespace {

// Means no deleted slot has been seen yet; it cannot be a slot index.
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
// A pool record is read from its state byte on: bytes 2 to 23.
constexpr std::uint32_t kRecordTailOffset = offsetof(StasisPoolRecord, state);
// Bytes before the state are not read; the mark and form are filled in with their fixed values, so
// a record fetched into the po record is complete.
constexpr std::uint32_t kRecordTailSize = STASIS_POOL_RECORD_SIZE - kRecordTailOffset;

constexpr std::uint32_t nextProbe(std::uint32_t slot) {
    const std::uint32_t next = slot + STASIS_POOL_PROBE_STEP;
    return next >= STASIS_POOL_REGION_SLOTS ? next - STASIS_POOL_REGION_SLOTS : next;
}

bool sameKey(const StasisPoolRecord &a, const StasisPoolRecord &b) {
    return std::memcmp(a.key, b.key, STASIS_POOL_KEY_SIZE) == 0;
}

}  // namespace

std::int32_t searchInRegion(StasisPoRecord &po, StasisFsbuf *fsbuf, const StasisPoolRegion &region,
                            std::uint32_t flags) {
    if ((flags & STASIS_POOL_FETCH) != 0) po.poolPos = 0;

    // The slot count comes from the file: it divides and bounds the probe, and the probe must stay
    // within the 251 slots of the image.
    const std::uint32_t slotCount = StasisLoadLE32(region.slotCount);
    if (slotCount == 0 || slotCount > STASIS_POOL_REGION_SLOTS) return STASIS_E_READ;

    // For example, hash 1000 with 251 slots starts at 1000 % 251 = 247, and the next probes are 93
    // and 190.
    std::uint32_t slot = CalcStobHash(&po.image) % (slotCount & 0xFFFFu);
    std::uint32_t firstDeleted = kNoSlot;
    for (std::uint32_t probe = 0; probe < slotCount; ++probe, slot = nextProbe(slot)) {
        const std::uint32_t entry = StasisLoadLE32(region.slots[slot]);
        if (entry == STASIS_POOL_SLOT_EMPTY) {
            if ((flags & STASIS_POOL_ABSENT_IS_ERROR) != 0) return STASIS_E_REGION_FULL;
            // A key that is absent up to an empty slot is absent from the whole chain, so an
            // insertion may reuse the first deleted slot it passed.
            return static_cast<std::int32_t>(firstDeleted != kNoSlot ? firstDeleted : slot);
        }
        // A deleted slot does not end the probe, so keys that were placed beyond it stay
        // reachable.
        if (entry == STASIS_POOL_SLOT_DELETED) {
            if (firstDeleted == kNoSlot) firstDeleted = slot;
            continue;
        }
        StasisPoolRecord record{};
        record.mark = STASIS_POOL_RECORD_MARK;
        record.form = STASIS_POOL_RECORD_FORM;
        // Adding the tail offset to a position this close to 4 GiB would wrap around to the file's
        // head.
        if (entry > 0xFFFFFFFFu - kRecordTailOffset) return STASIS_E_READ;
        if (const std::int32_t s = readAt(fsbuf, entry + kRecordTailOffset,
                                          reinterpret_cast<std::uint8_t *>(&record) + kRecordTailOffset,
                                          kRecordTailSize);
            s != STASIS_OK)
            return s;
        if (!sameKey(record, po.image)) continue;
        if ((flags & STASIS_POOL_INSERT) != 0) return STASIS_E_REGION_FULL;
        if ((flags & STASIS_POOL_FETCH) != 0) {
            po.image = record;
            po.poolPos = entry;
        }
        return static_cast<std::int32_t>(slot);
    }
    // Reached when slotCount probes met neither an empty slot nor the key.
    return STASIS_E_REGION_FULL;
}

// Counts all 251 slots of the image, not only the first slotCount.
std::uint32_t takenSlots(const StasisPoolRegion &region) {
    std::uint32_t taken = 0;
    for (const auto &slot : region.slots) {
        const std::uint32_t entry = StasisLoadLE32(slot);
        if (entry != STASIS_POOL_SLOT_EMPTY && entry != STASIS_POOL_SLOT_DELETED) ++taken;
    }
    return taken;
}

}  // namespace stasis::pool

extern "C" int32_t STASIS_CDECL _MuStSearchInRegion(HostWord po, HostWord database, const StasisPoolRegion *region,
                                                    uint32_t flags) {
    using namespace stasis::pool;
    const DatabaseRecords records = databaseRecords(database);
    // po is checked only for size, not class, because the search reads only its record.
    if (!records.valid || !holdsPoRecord(po) || region == nullptr) return STASIS_E_BAD_ARGUMENT;
    return searchInRegion(*poRecord(po), records.fsbuf, *region, flags);
}
