// Puts the module back to its state at load. It sits above every subsystem because it clears the
// module-wide state each of them keeps (binding, size classes, call context, lost-byte counts).
#pragma once

namespace stasis::host {

// For tests, which run many independent "loads" in one process.
void resetModuleState();

}  // namespace stasis::host
