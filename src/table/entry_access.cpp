// Reading and writing single entries: StpStocAtFi, StpStocAtFiPut and StpStocCacheCtrl.

#include "host/binding.h"
#include "table/stoc.h"
#include "stasis32v45/commands.h"

namespace {

using namespace stasis;
using namespace stasis::stoc;

void setFlags(StasisStobBlock *block, std::uint8_t bits) {
    block->flags = static_cast<std::uint8_t>(block->flags | bits);
}

void clearFlags(StasisStobBlock *block, std::uint8_t bits) {
    block->flags = static_cast<std::uint8_t>(block->flags & ~bits);
}

// The flags that decide whether a cached value may be dropped.
constexpr std::uint8_t kDropMask = STASIS_STOB_C | STASIS_STOB_D | STASIS_STOB_F;

}  // namespace

extern "C" HostWord STASIS_STDCALL StpStocAtFi(StasisStoc *stoc, int32_t fi) {
    if (!checkFix(stoc, fi)) return 0;
    StasisStatusRecord &status = statusOf(stoc);
    if ((status.mode & STASIS_MODE_N) != 0) {
        status.code = STASIS_E_IN_FREEZE;
        return 0;
    }
    const StasisStobBlock *block = blockOf(stoc, fi);
    // A blob's slot holds no value of the host's, and a value not cached must be thawed first.
    if ((block->flags & STASIS_STOB_U) != 0 || (block->flags & STASIS_STOB_C) == 0) {
        status.code = STASIS_E_NOT_CACHED;
        return 0;
    }
    return cachedValue(stoc, fi);
}

extern "C" int32_t STASIS_STDCALL StpStocAtFiPut(StasisStoc *stoc, int32_t fi, HostWord value) {
    StasisStatusRecord &status = statusOf(stoc);
    if ((status.mode & (STASIS_MODE_O | STASIS_MODE_Y)) != STASIS_MODE_O) {
        status.code = STASIS_E_NOT_OPEN;
        return 0;
    }
    if ((status.mode & STASIS_MODE_N) != 0) {
        status.code = STASIS_E_IN_FREEZE;
        return 0;
    }
    // Entries 0 and -1 need no check: a put is what brings them into use.
    if (fi != 0 && fi != -1 && !checkFix(stoc, fi)) return 0;

    storeValue(stoc, fi, value);
    status.mode = static_cast<std::uint16_t>(status.mode | STASIS_MODE_D);
    StasisStobBlock *block = blockOf(stoc, fi);
    setFlags(block, STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D);
    markNestedTable(block, value);

    StasisTableHeader &header = headerOf(stoc);
    if (fi == 0) header.tableFlags = static_cast<std::uint16_t>(header.tableFlags | STASIS_TABLE_S);
    if (fi == -1) header.tableFlags = static_cast<std::uint16_t>(header.tableFlags | STASIS_TABLE_K);
    return 0;
}

// None of the selectors touches V, `mode` or `tableFlags`, and none checks O, Y or N: the cache is
// the host's to manage even while the database is read-only or a freeze transaction is open.
extern "C" HostWord STASIS_STDCALL StpStocCacheCtrl(StasisStoc *stoc, int32_t fi, HostWord value,
                                                    uint32_t selector, uint32_t /*extra*/) {
    if (!checkFix(stoc, fi)) return host::nilObj();
    StasisStobBlock *block = blockOf(stoc, fi);

    switch (static_cast<std::uint16_t>(selector)) {
    case STASIS_CACHE_READ:
        return cachedValue(stoc, fi);
    case STASIS_CACHE_EXCHANGE: {
        const HostWord previous = cachedValue(stoc, fi);
        storeValue(stoc, fi, value);
        markNestedTable(block, value);
        return previous;
    }
    case STASIS_CACHE_STORE:
        storeValue(stoc, fi, value);
        setFlags(block, STASIS_STOB_C);
        markNestedTable(block, value);
        return host::nilObj();
    case STASIS_CACHE_DROP_CLEAN:
        // A dirty value has not reached the file yet, and a nested table is more than a cache.
        if ((block->flags & kDropMask) == STASIS_STOB_C) {
            storeValue(stoc, fi, host::nilObj());
            clearFlags(block, STASIS_STOB_C);
        }
        return host::nilObj();
    case STASIS_CACHE_DROP_DIRTY:
        if ((block->flags & kDropMask) == (STASIS_STOB_C | STASIS_STOB_D)) {
            storeValue(stoc, fi, host::nilObj());
            clearFlags(block, STASIS_STOB_C | STASIS_STOB_D);
        }
        return host::nilObj();
    case STASIS_CACHE_NONE:
    default:
        return host::nilObj();
    }
}
