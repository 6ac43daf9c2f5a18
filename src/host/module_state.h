// The little state the module keeps between calls: the binding block, the size classes and the
// context object of the last primitive call. Everything else lives in host records and files.
#pragma once

#include "stasis32v45/abi.h"

namespace stasis::host {

// The context object of the most recent primitive call with a number above 256.
HostWord callContext();
void setCallContext(HostWord context);

// Puts every module-wide field back to its state at load. For tests, which run many independent
// "loads" in one process.
void resetModuleState();

}  // namespace stasis::host
