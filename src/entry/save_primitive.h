// Adapter of primitive 275: untags the selector, saves the receiver's Stoc and answers the result
// as a tagged integer.
#pragma once

#include "host/primitive_call.h"

namespace stasis::maint {

HostWord primitiveSave(const host::PrimitiveCall &call);  // 275

}  // namespace stasis::maint
