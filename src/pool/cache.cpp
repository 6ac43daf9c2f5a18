// The host's cache of pooled objects: its first slot holds a table (an array of rows), and the
// element at the po record's cacheRow and cacheCol (1-based) holds the host's copy of the object,
// nil, or the po record itself while that copy is out of date.
#include "host/binding.h"
#include "pool/pool_objects.h"

namespace stasis::pool {

namespace {

// A pointer object whose slots may be indexed: not a tagged integer, not 0, not a byte object.
bool isIndexable(HostWord w) { return isObject(w) && !host::isByteObject(w); }

bool inRange(std::uint16_t index, HostWord object) { return index != 0 && index <= host::objectSize(object); }

// For MuStPo: the table or a row must be an array (-16) that holds `index` (-39).
std::int32_t checkCacheLevel(HostWord object, std::uint16_t index) {
    if (object == 0) return STASIS_E_SLOT_RANGE;
    if (!isArray(object)) return STASIS_E_BAD_ARGUMENT;
    if (!inRange(index, object)) return STASIS_E_SLOT_RANGE;
    return STASIS_OK;
}

}  // namespace

}  // namespace stasis::pool

extern "C" void STASIS_CDECL _PoqCache(HostWord descriptor, HostWord cache, HostWord po, HostWord value) {
    using namespace stasis;
    using namespace stasis::pool;
    if (!hasSlots(cache, 1) || !isOfClass(cache, describedClass(descriptor, kCacheClassSlot))) return;
    if (!isPoRecord(po, describedClass(descriptor, kPoClassSlot))) return;
    const StasisPoRecord &record = *poRecord(po);
    const HostWord table = host::slot(cache, 1);
    if (!isIndexable(table) || !inRange(record.cacheRow, table)) return;
    const HostWord row = host::slot(table, record.cacheRow);
    if (!isIndexable(row) || !inRange(record.cacheCol, row)) return;
    if (host::slot(row, record.cacheCol) == value) return;
    host::setSlot(row, record.cacheCol, value);
    host::runStoreCheck(row, value);
}

extern "C" int32_t STASIS_STDCALL MuStPo(HostWord descriptor, HostWord po, HostWord array, HostWord cache,
                                         HostWord result) {
    using namespace stasis;
    using namespace stasis::pool;
    const HostWord poClass = describedClass(descriptor, kPoClassSlot);
    if (!isArray(result, 1)) return STASIS_E_BAD_ARGUMENT;
    if (!isPoRecord(po, poClass)) return STASIS_E_BAD_ARGUMENT;
    if (!hasSlots(cache, 1) || !isOfClass(cache, describedClass(descriptor, kCacheClassSlot)))
        return STASIS_E_BAD_ARGUMENT;
    if (!isArray(array)) return STASIS_E_BAD_ARGUMENT;

    const StasisPoRecord &record = *poRecord(po);
    if ((record.poState & 7u) != STASIS_PO_CURRENT) return 1;
    const HostWord table = host::slot(cache, 1);
    if (const std::int32_t s = checkCacheLevel(table, record.cacheRow); s != STASIS_OK) return s;
    const HostWord row = host::slot(table, record.cacheRow);
    if (const std::int32_t s = checkCacheLevel(row, record.cacheCol); s != STASIS_OK) return s;

    const HostWord element = host::slot(row, record.cacheCol);
    // No current copy: the host rebuilds it from the value record.
    if (element == host::nilObj() || element == 0 || isOfClass(element, poClass)) return 2;
    host::setSlot(result, 1, element);
    host::runStoreCheck(result, element);
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL MuStCompress(uint32_t, uint32_t, uint32_t, uint32_t) { return STASIS_OK; }
