/*
 * Returns each subsystem's module-wide state to its load-time value: binding cleared except the
 * store-check glue address, size classes, call context, lost bytes, save-lock holds.
 */
#include "entry/module_reset.h"

#include <cstdint>

#include "freeze/lost_bytes.h"
#include "host/binding.h"
#include "host/call_context.h"
#include "host/size_classes.h"
#include "maint/save_lock.h"

namespace stasis::host {

void resetModuleState() {
    binding() = UPrimIF{0, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&StoreCheckGlue)};
    resetSizeClasses();
    setCallContext(0);
    freeze::forgetAllLostBytes();
    maint::forgetSaveLockHolds();
}

}  // namespace stasis::host
