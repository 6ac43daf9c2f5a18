// The binding to the host virtual machine: the UPrimIF block that the host's InitUPrimIF fills,
// the special objects read from it, and the store check the library runs after it stores an
// object reference into a host pointer object.
#pragma once

#include "stasis32v45.h"

namespace stasis::host {

// The module's binding block. Zero at load except word 8, which always holds the forwarder.
UPrimIF &binding();

inline HostWord nilObj() { return static_cast<HostWord>(binding().nilObj); }
inline HostWord trueObj() { return static_cast<HostWord>(binding().trueObj); }
inline HostWord falseObj() { return static_cast<HostWord>(binding().falseObj); }
inline HostWord wellKnown() { return static_cast<HostWord>(binding().wellKnown); }

// Tells the host that `value` was stored into a slot of `object`, through the block's hook.
void runStoreCheck(HostWord object, HostWord value);

}  // namespace stasis::host

// The forwarder held in word 8: calls the host's store check when one is bound, preserving every
// general register and the flags on 32-bit x86. C convention: the caller removes the arguments.
extern "C" void STASIS_CDECL StoreCheckGlue(HostWord object, HostWord value);
