// Adapters of the stob-table primitives 266 to 274: each untags its operands, calls the operation
// with the receiver's Stoc and forms the host value the primitive answers.
#pragma once

#include "host/primitive_call.h"

namespace stasis::stoc {

HostWord primitiveFl(const host::PrimitiveCall &call);               // 266
HostWord primitiveAtFi(const host::PrimitiveCall &call);             // 267
HostWord primitiveAtFiPut(const host::PrimitiveCall &call);          // 268
HostWord primitiveCacheCtrl(const host::PrimitiveCall &call);        // 269
HostWord primitiveSetPosStob(const host::PrimitiveCall &call);       // 270
HostWord primitiveFreezeValueAtFi(const host::PrimitiveCall &call);  // 271
HostWord primitiveFreeze(const host::PrimitiveCall &call);           // 272
HostWord primitiveThawNumbers(const host::PrimitiveCall &call);      // 273
HostWord primitiveThawStobs(const host::PrimitiveCall &call);        // 274

}  // namespace stasis::stoc
