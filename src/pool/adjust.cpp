// Region adjustment: doubles the pool's regions and rehashes every live entry into them.
//
// The run, under the writer lock (see writer_lock.h for why that excludes every insertion):
//  1. read the primary super-region and, when it points to one, the relocated super-region, the
//     current one of the two;
//  2. check the counts read from the file against what was read (a damaged file yields a status,
//     never an access outside a buffer) and that the doubled index still fits its format;
//  3. read every old region and collect the positions of its entries;
//  4. read the live pool records in file order, a window of many records per read, and drop those
//     whose state is 0 (never completed) or 2 (removed);
//  5. build the new regions in memory, inserting the entries in the old index's order;
//  6. under the append lock, append the new regions in one write (from a 4-aligned position, so
//     that no slot word of theirs ever straddles two sectors), then the relocated super-region,
//     and flush;
//  7. switch the primary super-region to the new index with one write that lies within its first
//     sector, and flush. The primary is the commit point: a disk writes a sector whole or not at
//     all, so at any stop the primary names the old index or the new one, and each is whole (the
//     new one was durable before the switch, the old one is never changed).
// Nothing is written before step 6, so a refusal before it leaves the file as it was.
//
// The switch fits one sector when it only sets the relocation position, generation and word count
// in the primary's head; or, for an index small enough that the primary's head and its first
// newCount position words lie within the sector (32 + 4 x newCount <= 512), when the primary takes
// the new count and positions in place. Any larger index is relocated even if the primary has
// position words enough: rewriting a list that spans several sectors could stop half-written.
//
// Limits: the super-region block (32 bytes of head and a word per region) must stay below 65536
// bytes, so a doubling to more than 16375 regions is refused; so is a relocation for which no
// size class in use has a bound that covers the block and stays below 65536. Both return -6 (no
// room for the index, the code the adjustment already gives when a new region overflows) and
// write nothing.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "fsbuf/fsbuf.h"
#include "host/size_classes.h"
#include "pool/adjust.h"
#include "pool/pool_io.h"
#include "pool/pool_objects.h"
#include "pool/super_region.h"
#include "pool/writer_lock.h"
#include "stasis32v45/pool.h"
#include "image/append_lock.h"
#include "layout/byte_order.h"
#include "layout/file_head.h"

namespace stasis::pool {
namespace {

using layout::loadLE32;
using layout::storeLE32;

// The layout of pool.h under the names this file uses; the heads are read and written through
// their structs.
constexpr std::uint32_t kSuperHeadBytes = sizeof(StasisSuperRegionHead);
static_assert(kSuperHeadBytes == STASIS_POOL_SUPER_HEAD_SIZE);
static_assert(sizeof(StasisRelocatedSuperRegionHead) == kSuperHeadBytes);
// Regions a doubling may reach: the super-region block (head and one word per region) stays below
// 65536 bytes, and so does the size-class bound a relocated block takes.
constexpr std::uint32_t kMaxRegions = STASIS_POOL_MAX_LIST_CAPACITY;
constexpr std::uint32_t kMaxSuperRegionBytes = 0xFFFF;
constexpr std::uint32_t kRegionBytes = sizeof(StasisPoolRegion);
constexpr std::uint32_t kRegionSlots = STASIS_POOL_REGION_SLOTS;
constexpr std::uint32_t kRegionProbeStep = STASIS_POOL_PROBE_STEP;
constexpr std::uint32_t kSlotEmpty = STASIS_POOL_SLOT_EMPTY;
constexpr std::uint32_t kSlotDeleted = STASIS_POOL_SLOT_DELETED;
constexpr std::uint32_t kPoolRecordBytes = sizeof(StasisPoolRecord);
// States the rehash leaves out: 0 (an append that never completed) and 2 (removed).
constexpr std::uint8_t kRecordStateUnfinished = 0;
constexpr std::uint8_t kRecordStateRemoved = STASIS_POOL_STATE_REMOVED;

// Bytes of pool records read per call while rehashing: large enough that a pool of small objects
// costs a few reads per thousand entries, small enough to stay in the cache.
constexpr std::uint32_t kRecordWindowBytes = 64 * 1024;
// Old regions read per call when they lie one after another in the file.
constexpr std::uint32_t kRegionRunBytes = 64 * 1024;
// The part of a pool record the rehash reads: from the state byte to the end (state, user,
// version, value position, key).
constexpr std::uint32_t kRecordTailOffset = offsetof(StasisPoolRecord, state);
constexpr std::uint32_t kRecordTailBytes = kPoolRecordBytes - kRecordTailOffset;
// The unit a disk writes whole or not at all; the primary super-region starts on a sector boundary.
constexpr std::uint32_t kSectorBytes = 512;
static_assert(STASIS_POOL_SUPER_REGION_POS % kSectorBytes == 0);
// Regions start at 4-aligned positions, so that each slot word lies within one sector.
constexpr std::uint32_t kRegionAlignment = 4;

// A zero-filled heap array freed at the end of its scope; null when the heap had no memory.
template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;

template <typename T>
HeapArray<T> heapArray(std::size_t count) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    return HeapArray<T>(static_cast<T *>(platform::heapAllocateZeroed(count * sizeof(T))));
}

std::int32_t writeHere(StasisFsbuf *fsbuf, const void *from, std::uint32_t count) {
    const std::int32_t written = FsbufDirectWrite(fsbuf, from, 0, count);
    return fsbuf::movedAll(written, count) ? STASIS_OK : STASIS_E_WRITE;
}

bool liesWithin(std::uint64_t position, std::uint64_t count, std::uint32_t fileSize) {
    return position + count <= fileSize;
}

// The primary super-region as read from the file: the 32-byte head and its position words.
struct PrimaryCopy {
    HeapArray<std::uint8_t> bytes;
    std::uint32_t listCapacity = 0;

    std::uint32_t byteCount() const { return kSuperHeadBytes + 4 * listCapacity; }
    StasisSuperRegionHead &head() const { return *reinterpret_cast<StasisSuperRegionHead *>(bytes.get()); }
};

// 0, -1 (a listCapacity beyond the format's limit or the file, a short read), -40, or the
// positioning's status.
std::int32_t readPrimary(StasisFsbuf *fsbuf, std::uint32_t fileSize, PrimaryCopy &primary) {
    std::uint8_t capacityWord[4];
    if (const std::int32_t status = readAt(fsbuf, STASIS_POOL_LIST_CAPACITY_POS, capacityWord, 4); status != STASIS_OK)
        return status;
    primary.listCapacity = loadLE32(capacityWord);
    if (primary.listCapacity > kMaxRegions) return STASIS_E_READ;
    if (!liesWithin(STASIS_POOL_SUPER_REGION_POS, primary.byteCount(), fileSize)) return STASIS_E_READ;
    primary.bytes = heapArray<std::uint8_t>(primary.byteCount());
    if (!primary.bytes) return STASIS_E_NO_MEMORY;
    return readAt(fsbuf, STASIS_POOL_SUPER_REGION_POS, primary.bytes.get(), primary.byteCount());
}

// One entry of the old index on its way to the new one, in the old index's order.
struct LiveEntry {
    std::uint32_t position;
    std::uint32_t regionHash;
    std::uint32_t stobHash;
    bool kept;
};

struct Entries {
    HeapArray<LiveEntry> list;
    std::size_t count = 0;
};

// Collects the entries of every old region, in the index's order: 0, -1 (short read, a region
// beyond the end of the file, a damaged slot count, an entry that points beyond the end), -28 (a
// region at position 0) or -40.
std::int32_t collectEntries(StasisFsbuf *fsbuf, const SuperRegion &current, std::uint32_t fileSize,
                            Entries &entries) {
    HeapBlock run = heapBlock(kRegionRunBytes);
    entries.list = heapArray<LiveEntry>(std::size_t{current.regionCount} * kRegionSlots);
    if (!run || !entries.list) return STASIS_E_NO_MEMORY;
    for (std::uint32_t j = 0; j < current.regionCount;) {
        const std::uint32_t at = current.regionPosition(j);
        if (at == 0) return STASIS_E_BLOCK_SIZE;
        if (!liesWithin(at, kRegionBytes, fileSize)) return STASIS_E_READ;
        // The regions of an earlier adjustment lie one after another: read as many in one call as
        // the run buffer holds.
        std::uint32_t regions = 1;
        while (j + regions < current.regionCount && regions < kRegionRunBytes / kRegionBytes &&
               current.regionPosition(j + regions) == std::uint64_t{at} + std::uint64_t{regions} * kRegionBytes &&
               liesWithin(at, std::uint64_t{regions + 1} * kRegionBytes, fileSize))
            ++regions;
        if (const std::int32_t status = readAt(fsbuf, at, run.get(), regions * kRegionBytes); status != STASIS_OK)
            return status;
        for (std::uint32_t r = 0; r < regions; ++r) {
            const auto &region = *reinterpret_cast<const StasisPoolRegion *>(run.get() + std::size_t{r} * kRegionBytes);
            const std::uint32_t slots = loadLE32(region.slotCount);
            if (slots == 0 || slots > kRegionSlots) return STASIS_E_READ;
            for (std::uint32_t k = 0; k < slots; ++k) {
                const std::uint32_t p = loadLE32(region.slots[k]);
                if (p == kSlotEmpty || p == kSlotDeleted) continue;
                if (!liesWithin(p, kPoolRecordBytes, fileSize)) return STASIS_E_READ;
                entries.list[entries.count++] = LiveEntry{p, 0, 0, false};
            }
        }
        j += regions;
    }
    return STASIS_OK;
}

// Reads the records of the collected entries in file order, many per read, and notes for each its
// hashes and whether it stays: 0, -1 or -40.
std::int32_t readRecords(StasisFsbuf *fsbuf, Entries &entries) {
    const std::size_t count = entries.count;
    if (count == 0) return STASIS_OK;
    HeapArray<std::uint32_t> order = heapArray<std::uint32_t>(count);
    HeapBlock window = heapBlock(kRecordWindowBytes);
    if (!order || !window) return STASIS_E_NO_MEMORY;
    LiveEntry *const all = entries.list.get();
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.get(), order.get() + count,
              [all](std::uint32_t a, std::uint32_t b) { return all[a].position < all[b].position; });
    const auto tailStart = [all](std::uint32_t i) { return std::uint64_t{all[i].position} + kRecordTailOffset; };

    std::uint64_t windowStart = 0, windowEnd = 0;  // the file range held in `window`
    StasisPoolRecord record{};
    record.mark = STASIS_POOL_RECORD_MARK;
    record.form = STASIS_POOL_RECORD_FORM;
    for (std::size_t i = 0; i < count; ++i) {
        LiveEntry &entry = all[order[i]];
        const std::uint64_t from = tailStart(order[i]);
        if (from < windowStart || from + kRecordTailBytes > windowEnd) {
            // Read from this record to the end of the last record that still fits the window.
            std::size_t last = i;
            while (last + 1 < count && tailStart(order[last + 1]) + kRecordTailBytes - from <= kRecordWindowBytes)
                ++last;
            const auto bytes = static_cast<std::uint32_t>(tailStart(order[last]) + kRecordTailBytes - from);
            if (const std::int32_t status = readAt(fsbuf, static_cast<std::uint32_t>(from), window.get(), bytes);
                status != STASIS_OK)
                return status;
            windowStart = from;
            windowEnd = from + bytes;
        }
        std::memcpy(reinterpret_cast<std::uint8_t *>(&record) + kRecordTailOffset,
                    window.get() + (from - windowStart), kRecordTailBytes);
        entry.kept = record.state != kRecordStateUnfinished && record.state != kRecordStateRemoved;
        entry.regionHash = CalcRegionHash(&record);
        entry.stobHash = CalcStobHash(&record);
    }
    return STASIS_OK;
}

// Enters the kept entries into `newCount` fresh regions: 0, or -6 when a region has no free slot.
// `regions` is zero-filled: the fields not set here and the empty slots stay 0.
std::int32_t fillRegions(const Entries &entries, std::uint32_t newCount, StasisPoolRegion *regions) {
    for (std::uint32_t i = 0; i < newCount; ++i) {
        StasisPoolRegion &region = regions[i];
        region.mark[0] = STASIS_POOL_REGION_MARK0;
        region.mark[1] = STASIS_POOL_REGION_MARK1;
        storeLE32(region.slotCount, kRegionSlots);
        storeLE32(region.probeStep, kRegionProbeStep);
    }
    for (std::size_t i = 0; i < entries.count; ++i) {
        const LiveEntry &entry = entries.list[i];
        if (!entry.kept) continue;
        auto &slots = regions[entry.regionHash % newCount].slots;
        std::uint32_t s = entry.stobHash % kRegionSlots;
        for (std::uint32_t probes = 1; loadLE32(slots[s]) != kSlotEmpty; ++probes) {
            if (probes == kRegionSlots) return STASIS_E_FLUSH;
            s = (s + kRegionProbeStep) % kRegionSlots;
        }
        storeLE32(slots[s], entry.position);
    }
    return STASIS_OK;
}

// The relocated super-region block for `newCount` regions: its size class and length.
struct BlockSize {
    std::uint8_t sizeClass = 0;
    std::uint32_t bytes = 0;
};

// False when no size class in use covers the block with a bound below 65536 bytes.
bool relocatedBlockSize(std::uint32_t newCount, BlockSize &size) {
    const std::uint32_t needed = kSuperHeadBytes + 4 * newCount;
    const std::uint32_t c = StasisInt2Ruff(needed);
    if (c >= host::ruffCount()) return false;
    const std::uint32_t bound = host::ruffBound(static_cast<std::uint8_t>(c));
    if (bound < needed || bound > kMaxSuperRegionBytes) return false;
    size = BlockSize{static_cast<std::uint8_t>(c), bound};
    return true;
}

}  // namespace

std::int32_t adjustRegionsHoldingWriterLock(StasisFsbuf *fsbuf) {
    std::uint32_t fileSize = 0;
    if (const std::int32_t status = fsbuf::streamSize(fsbuf, fileSize); status != STASIS_OK) return status;

    // The primary super-region (rewritten at the end) and the current one.
    PrimaryCopy primary;
    if (const std::int32_t status = readPrimary(fsbuf, fileSize, primary); status != STASIS_OK) return status;
    SuperRegion current;
    if (const std::int32_t status = readSuperRegion(fsbuf, current); status != STASIS_OK) return status;
    if (current.regionCount == 0) return STASIS_E_READ;

    // The format's limits.
    if (current.regionCount > kMaxRegions / 2) return STASIS_E_FLUSH;
    const std::uint32_t newCount = 2 * current.regionCount;
    // Once relocated, the index stays relocated: a primary list grown in place would not be read
    // while the primary still names a relocated super-region. In place only while the switch is a
    // write within one sector (see above).
    const bool relocate = primary.listCapacity < newCount || loadLE32(primary.head().relocatedPos) != 0 ||
                          kSuperHeadBytes + 4 * newCount > kSectorBytes;
    BlockSize blockSize;
    if (relocate && !relocatedBlockSize(newCount, blockSize)) return STASIS_E_FLUSH;

    // The new index, built in memory.
    Entries entries;
    if (const std::int32_t status = collectEntries(fsbuf, current, fileSize, entries); status != STASIS_OK)
        return status;
    if (const std::int32_t status = readRecords(fsbuf, entries); status != STASIS_OK) return status;
    HeapArray<StasisPoolRegion> regions = heapArray<StasisPoolRegion>(newCount);
    if (!regions) return STASIS_E_NO_MEMORY;
    if (const std::int32_t status = fillRegions(entries, newCount, regions.get()); status != STASIS_OK)
        return status;
    HeapArray<std::uint8_t> block;
    if (relocate) {
        block = heapArray<std::uint8_t>(blockSize.bytes);
        if (!block) return STASIS_E_NO_MEMORY;
        auto &head = *reinterpret_cast<StasisRelocatedSuperRegionHead *>(block.get());
        head.marker = primary.head().marker;
        head.sizeClass = blockSize.sizeClass;
        storeLE32(head.listCapacity, newCount);
        storeLE32(head.regionCount, newCount);
        storeLE32(head.generation, 1);
    }

    // The appends, under the append lock: the regions in one write, then the relocated block.
    stoc::ByteLock appendLock(fsbuf, layout::kAppendLockByte);
    if (const std::int32_t status = appendLock.take(); status != STASIS_OK) return status;
    std::uint32_t fileEnd = 0;
    if (const std::int32_t status = fsbuf::streamSize(fsbuf, fileEnd); status != STASIS_OK) return status;
    const std::uint32_t padding = (kRegionAlignment - fileEnd % kRegionAlignment) % kRegionAlignment;
    const std::uint64_t end = std::uint64_t{fileEnd} + padding;
    const std::uint64_t regionsEnd = end + std::uint64_t{newCount} * kRegionBytes;
    if (regionsEnd + blockSize.bytes > UINT32_MAX) return STASIS_E_WRITE;  // positions are 32-bit words
    if (const std::int32_t status = FsbufDirectPosition(fsbuf, fileEnd); status != STASIS_OK) return status;
    static constexpr std::uint8_t kZeros[kRegionAlignment] = {};
    if (const std::int32_t status = writeHere(fsbuf, kZeros, padding); status != STASIS_OK) return status;
    if (const std::int32_t status = writeHere(fsbuf, regions.get(), newCount * kRegionBytes); status != STASIS_OK)
        return status;
    std::uint8_t *const list = (relocate ? block.get() : primary.bytes.get()) + kSuperHeadBytes;
    for (std::uint32_t i = 0; i < newCount; ++i)
        storeLE32(list + 4 * i, static_cast<std::uint32_t>(end + std::uint64_t{i} * kRegionBytes));
    StasisSuperRegionHead &head = primary.head();
    if (relocate) {
        if (const std::int32_t status = writeHere(fsbuf, block.get(), blockSize.bytes); status != STASIS_OK)
            return status;
        storeLE32(head.relocatedPos, static_cast<std::uint32_t>(regionsEnd));
        storeLE32(head.relocatedWords, newCount);
    } else {
        storeLE32(head.regionCount, newCount);
    }
    storeLE32(head.generation, loadLE32(head.generation) + 1);
    // The new index is durable before anything names it.
    if (fsbuf::syncToDisk(fsbuf) != STASIS_OK) return STASIS_E_WRITE;

    // The commit: one write within the primary's first sector, then durable before the answer.
    const std::uint32_t switchBytes = relocate ? kSuperHeadBytes : kSuperHeadBytes + 4 * newCount;
    if (const std::int32_t status = writeAt(fsbuf, STASIS_POOL_SUPER_REGION_POS, primary.bytes.get(), switchBytes);
        status != STASIS_OK)
        return status;
    return fsbuf::syncToDisk(fsbuf) == STASIS_OK ? STASIS_OK : STASIS_E_WRITE;
}

}  // namespace stasis::pool

extern "C" int32_t STASIS_STDCALL MuStAdjustRegions(HostWord /*descriptor*/, HostWord database, HostWord /*array*/) {
    using namespace stasis::pool;
    // The arguments' classes are not tested; the database must still lead to an Fsbuf.
    const DatabaseRecords records = databaseRecords(database);
    if (!records.valid) return STASIS_E_BAD_ARGUMENT;
    WriterLock writerLock(records.fsbuf, false);
    if (const std::int32_t status = writerLock.take(); status != STASIS_OK) return status;
    return adjustRegionsHoldingWriterLock(records.fsbuf);
}
