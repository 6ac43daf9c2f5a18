// Finding a key through the index: the current super-region names the key's region by the region
// hash, and the region is searched from the slot hash. With flag 4 the key is inserted instead
// (insert.cpp).
#include "pool/insert.h"
#include "pool/pool_io.h"
#include "pool/pool_objects.h"
#include "pool/region_search.h"
#include "pool/super_region.h"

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

}  // namespace stasis::pool

extern "C" int32_t STASIS_STDCALL MuStSearchPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array,
                                                uint32_t flags) {
    using namespace stasis::pool;
    if (const std::int32_t s = checkSearchArguments(descriptor, po, database, array); s != STASIS_OK) return s;
    std::int32_t status = STASIS_OK;
    std::uint32_t taken = 0;
    {
        HeapBlock regionBuffer = heapBlock(sizeof(StasisPoolRegion));
        if (!regionBuffer) return STASIS_E_NO_MEMORY;
        status = searchIndex(*poRecord(po), databaseRecords(database).fsbuf,
                             *reinterpret_cast<StasisPoolRegion *>(regionBuffer.get()), flags, taken);
    }
    adjustIfCrowded(status, taken, descriptor, database, array);
    return status;
}
