// The Fsbuf's primitive adapters for the primitive table: each untags its operand, calls the
// operation on the receiver's target record and forms the result.
#pragma once

#include "host/primitive_call.h"

namespace stasis::fsbuf {

HostWord putBytePrimitive(const host::PrimitiveCall &call);    // 257
HostWord getBytePrimitive(const host::PrimitiveCall &call);    // 258
HostWord putObjectPrimitive(const host::PrimitiveCall &call);  // 259
HostWord getObjectPrimitive(const host::PrimitiveCall &call);  // 260
HostWord getUniqPrimitive(const host::PrimitiveCall &call);    // 277

}  // namespace stasis::fsbuf
