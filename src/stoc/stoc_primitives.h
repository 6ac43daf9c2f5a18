// Adapters of the stob-table primitives 266 to 270: each untags its operands, calls the operation
// with the receiver's Stoc and forms the host value the primitive answers.
#pragma once

#include "host/primitive_call.h"

namespace stasis::stoc {

HostWord primitiveFl(const host::PrimitiveCall &call);               // 266
HostWord primitiveAtFi(const host::PrimitiveCall &call);             // 267
HostWord primitiveAtFiPut(const host::PrimitiveCall &call);          // 268
HostWord primitiveCacheCtrl(const host::PrimitiveCall &call);        // 269
HostWord primitiveSetPosStob(const host::PrimitiveCall &call);       // 270

}  // namespace stasis::stoc
