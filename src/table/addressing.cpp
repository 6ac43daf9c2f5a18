// Index addressing and validity: checkFix, fi2fb and fi2val, and the store of a cached value with
// its store check.

#include "host/binding.h"
#include "host/call_context.h"
#include "table/stoc.h"

namespace stasis::stoc {

bool isInUse(const StasisStoc *stoc, std::int32_t fi) {
    const StasisTableHeader &header = headerOf(stoc);
    if (fi == 0) return (header.tableFlags & STASIS_TABLE_S) != 0;
    if (fi > 0) return fi <= header.posCount;
    if (fi == -1) return (header.tableFlags & STASIS_TABLE_K) != 0;
    return header.negCount > 0 && negativeMagnitude(fi) <= static_cast<std::uint32_t>(header.negCount);
}

HostWord cachedValue(const StasisStoc *stoc, std::int32_t fi) {
    return host::loadWord(valueSlotOf(stoc, fi));
}

// Small integers and the special objects are not references the host's collector needs to hear
// about; mode bit 0x0040 lets the host switch the check off altogether.
static bool needsStoreCheck(const StasisStoc *stoc, HostWord value) {
    if (host::isSmallInteger(value)) return false;
    if (value == host::nilObj() || value == host::falseObj() || value == host::trueObj()) return false;
    return (statusOf(stoc).mode & STASIS_MODE_NO_STORE_CHECK) == 0;
}

void storeValue(StasisStoc *stoc, std::int32_t fi, HostWord value) {
    const EntryPlace place = placeOf(headerOf(stoc), fi);
    const HostWord valuePage = valuePageOf(stoc, place);
    host::storeWord(host::body(valuePage) + std::size_t{place.slot} * 4, value);
    if (needsStoreCheck(stoc, value)) host::runStoreCheck(valuePage, value);
}

bool isNestedTable(HostWord value) {
    if (value == 0 || host::isSmallInteger(value)) return false;
    // Before the first primitive call there is no context object and so no table class: nothing
    // counts as a nested table (rather than reading the class from address 0).
    const HostWord context = host::callContext();
    if (context == 0 || host::isSmallInteger(context)) return false;
    return host::classWord(value) == host::slot(context, 2);
}

}  // namespace stasis::stoc

using namespace stasis::stoc;

extern "C" int32_t STASIS_STDCALL checkFix(StasisStoc *stoc, int32_t fi) {
    if (isInUse(stoc, fi)) return 1;
    statusOf(stoc).code = STASIS_E_NOT_IN_USE;
    return 0;
}

extern "C" StasisStobBlock *STASIS_STDCALL fi2fb(StasisStoc *stoc, int32_t fi) {
    return blockOf(stoc, fi);
}

extern "C" HostWord STASIS_STDCALL fi2val(StasisStoc *stoc, int32_t fi, HostWord value) {
    if (value == 0) return cachedValue(stoc, fi);
    storeValue(stoc, fi, value);
    return 0;
}
