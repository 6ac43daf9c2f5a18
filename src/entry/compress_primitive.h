// Adapter of primitive 276: passes the target Fsbuf operand on, compresses the receiver's Stoc and
// answers the result as a tagged integer.
#pragma once

#include "host/primitive_call.h"

namespace stasis::maint {

HostWord primitiveCompress(const host::PrimitiveCall &call);  // 276

}  // namespace stasis::maint
