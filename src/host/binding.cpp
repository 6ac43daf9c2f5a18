#include "host/binding.h"

#include <cstdint>

#include "platform/platform.h"

namespace stasis::host {

namespace {

// Word 8 holds the forwarder from load on, not only after "vo": a store check that runs before
// the host is bound then does nothing instead of calling address 0.
UPrimIF block = {0, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&StoreCheckGlue)};

}  // namespace

UPrimIF &binding() { return block; }

void runStoreCheck(HostWord object, HostWord value) {
    reinterpret_cast<StasisStoreCheckFn>(block.storeCheckHook)(object, value);
}

}  // namespace stasis::host

// Called by StoreCheckGlue once the registers are saved (see store_check_glue.cpp).
extern "C" void STASIS_CDECL stasisForwardStoreCheck(HostWord object, HostWord value) {
    const std::uintptr_t check = stasis::host::binding().storeCheck;
    if (check != 0) reinterpret_cast<StasisStoreCheckFn>(check)(object, value);
}

extern "C" int32_t STASIS_STDCALL StasisVmOpen(uintptr_t hostModule) {
    if (hostModule == 0) return 0;
    void *entry = stasis::platform::findHostEntry(hostModule);
    if (entry == nullptr) return 0;
    UPrimIF &block = stasis::host::binding();
    reinterpret_cast<StasisInitUPrimIFFn>(entry)(&block);
    block.storeCheckHook = reinterpret_cast<std::uintptr_t>(&StoreCheckGlue);
    return 1;
}

extern "C" void STASIS_STDCALL StasisVmClose(void) {
    UPrimIF &block = stasis::host::binding();
    block.storeCheckHook = reinterpret_cast<std::uintptr_t>(&StoreCheckGlue);
    block.storeCheck = 0;
}
