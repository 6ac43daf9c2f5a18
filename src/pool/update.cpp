// Refreshing a po record from its pool record in the file: the record may since have been
// changed (another version), removed (state 2) or replaced by another key at that position.
#include <cstddef>
#include <cstring>

#include "pool/pool_io.h"
#include "pool/pool_objects.h"

namespace stasis::pool {

namespace {

enum UpdateResult : std::int32_t { kUnchanged = 0, kRefreshed = 1, kRemoved = 2, kOtherKey = 3 };

// The record at `poolPos` is read from byte 1 on; byte 0 is taken as the record mark.
constexpr std::uint32_t kReadFrom = offsetof(StasisPoolRecord, form);

std::int32_t readRecord(StasisFsbuf *fsbuf, std::uint32_t poolPos, StasisPoolRecord &copy) {
    copy = {};
    copy.mark = STASIS_POOL_RECORD_MARK;
    // A damaged position next to 4 GiB would wrap around to the file's head.
    if (poolPos > 0xFFFFFFFFu - kReadFrom) return STASIS_E_READ;
    return readAt(fsbuf, poolPos + kReadFrom, reinterpret_cast<std::uint8_t *>(&copy) + kReadFrom,
                  STASIS_POOL_RECORD_SIZE - kReadFrom);
}

bool sameVersion(const StasisPoolRecord &a, const StasisPoolRecord &b) {
    return StasisLoadLE32(a.version) == StasisLoadLE32(b.version);
}

}  // namespace

}  // namespace stasis::pool

extern "C" int32_t STASIS_STDCALL MuStUpdatePoq(HostWord descriptor, HostWord po, HostWord database, HostWord cache,
                                                HostWord array, uint32_t flags) {
    using namespace stasis::pool;
    if (const std::int32_t s = checkSearchArguments(descriptor, po, database, array); s != STASIS_OK) return s;
    StasisPoRecord &record = *poRecord(po);
    if (record.poState != STASIS_PO_CURRENT || record.poolPos == 0) return STASIS_E_UPDATE_STATE;
    if (record.image.state >= STASIS_POOL_STATE_APPENDED) return STASIS_E_UPDATE_KIND;
    if (record.image.state != STASIS_POOL_STATE_CURRENT && record.image.state != STASIS_POOL_STATE_REMOVED)
        return STASIS_E_UPDATE_STATE;

    StasisFsbuf *fsbuf = databaseRecords(database).fsbuf;
    if (const std::int32_t s = StpFsbufEmpty(fsbuf); s < 0) return s;
    StasisPoolRecord copy;
    if (const std::int32_t s = readRecord(fsbuf, record.poolPos, copy); s != STASIS_OK) return s;
    const bool sameKey = std::memcmp(copy.key, record.image.key, STASIS_POOL_KEY_SIZE) == 0;

    if ((flags & STASIS_POOL_CHECK_ONLY) != 0) {
        if (!sameKey) return kOtherKey;
        if (copy.state == STASIS_POOL_STATE_CURRENT) return sameVersion(copy, record.image) ? kUnchanged : kRefreshed;
        if (copy.state == STASIS_POOL_STATE_REMOVED) return kRemoved;
    }
    if (!sameKey) {
        record.poState = STASIS_PO_STALE;
        return kOtherKey;
    }
    if (copy.state == STASIS_POOL_STATE_REMOVED) {
        record.image = copy;
        record.poState = STASIS_PO_REMOVED;
        return kRemoved;
    }
    if (sameVersion(copy, record.image)) return kUnchanged;
    record.image = copy;
    // The host's copy is out of date: the cache holds the po record itself until it builds anew.
    _PoqCache(descriptor, cache, po, po);
    return kRefreshed;
}
