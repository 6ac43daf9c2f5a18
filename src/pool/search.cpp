// Finding a key through the index: the current super-region names the key's region by the region
// hash, and the region is searched from the slot hash. With flag 4 the key is inserted instead
// (insert.cpp), under the writer lock (writer_lock.h).
#include "pool/insert.h"
#include "pool/pool_io.h"
#include "pool/pool_objects.h"
#include "pool/region_search.h"
#include "pool/super_region.h"
#include "pool/writer_lock.h"

namespace stasis::pool {

namespace {

std::int32_t searchIndex(StasisPoRecord &po, StasisFsbuf *fsbuf, StasisPoolRegion &region, std::uint32_t flags,
                         std::uint32_t &taken) {
    // Direct reads see the file; whatever this user has buffered must be in it first.
    if (const std::int32_t s = StpFsbufEmpty(fsbuf); s < 0) return s;
    SuperRegion superRegion;
    if (const std::int32_t s = readSuperRegion(fsbuf, superRegion); s != STASIS_OK) return s;
    if (superRegion.regionCount == 0) return STASIS_E_READ;
    const std::uint32_t regionPos =
        superRegion.regionPosition(CalcRegionHash(&po.image) % superRegion.regionCount);
    if (regionPos == 0) return STASIS_E_BLOCK_SIZE;

    if ((flags & STASIS_POOL_INSERT) != 0) return insertIntoRegion(po, fsbuf, regionPos, region, flags, taken);
    if (const std::int32_t s = readAt(fsbuf, regionPos, &region, sizeof region); s != STASIS_OK) return s;
    const std::int32_t slot = searchInRegion(po, fsbuf, region, flags);
    return slot < 0 ? slot : STASIS_OK;
}

}  // namespace

std::int32_t searchPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array, std::uint32_t flags,
                       bool writerLockHeld) {
    if (const std::int32_t s = checkSearchArguments(descriptor, po, database, array); s != STASIS_OK) return s;
    StasisFsbuf *const fsbuf = databaseRecords(database).fsbuf;
    HeapBlock regionBuffer = heapBlock(sizeof(StasisPoolRegion));
    if (!regionBuffer) return STASIS_E_NO_MEMORY;
    // An insertion writes the index: it runs under the writer lock from before it reads the super-region
    // until after any adjustment it starts, so that no adjustment can overlap it.
    const bool inserting = (flags & STASIS_POOL_INSERT) != 0;
    WriterLock writerLock(fsbuf, !inserting || writerLockHeld);
    if (const std::int32_t s = writerLock.take(); s != STASIS_OK) return s;
    std::uint32_t taken = 0;
    const std::int32_t status =
        searchIndex(*poRecord(po), fsbuf, *reinterpret_cast<StasisPoolRegion *>(regionBuffer.get()), flags, taken);
    regionBuffer.reset();
    adjustIfCrowded(status, taken, fsbuf);
    return status;
}

}  // namespace stasis::pool

extern "C" int32_t STASIS_STDCALL MuStSearchPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array,
                                                uint32_t flags) {
    return stasis::pool::searchPoq(descriptor, po, database, array, flags, false);
}
