/*
 * Keeps the context of the last primitive call, and resets the binding block, size classes, call
 * context and lost bytes to their state at load.
 */
#include "host/module_state.h"

#include <cstdint>

#include "freeze/lost_bytes.h"
#include "host/binding.h"
#include "host/size_classes.h"

namespace stasis::host {

namespace {
HostWord lastContext = 0;
}

HostWord callContext() { return lastContext; }
void setCallContext(HostWord context) { lastContext = context; }

void resetModuleState() {
    // Word 8 keeps the store-check forwarder's address; every other word starts at zero.
    binding() = UPrimIF{0, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&StoreCheckGlue)};
    resetSizeClasses();
    lastContext = 0;
    freeze::forgetAllLostBytes();
}

}  // namespace stasis::host
