// The context object of the primitive call in progress: the one piece of per-call state that the
// operations below the entries read (a table object is recognised by the class in its second word).
#pragma once

#include "stasis32v45/abi.h"

namespace stasis::host {

// The context object of the most recent primitive call with a number above 256.
HostWord callContext();
void setCallContext(HostWord context);

}  // namespace stasis::host
