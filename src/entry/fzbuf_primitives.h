// The adapters of user primitives 261 to 265: each untags its operands, calls the operation on
// the receiver's records and forms the result the host receives.
#pragma once

#include "host/primitive_call.h"

namespace stasis::freeze {

HostWord primitiveThaw(const host::PrimitiveCall &call);           // 261
HostWord primitivePutByte(const host::PrimitiveCall &call);        // 262
HostWord primitivePutHuge(const host::PrimitiveCall &call);        // 263
HostWord primitiveTransaction(const host::PrimitiveCall &call);    // 264
HostWord primitiveFreeze(const host::PrimitiveCall &call);         // 265

}  // namespace stasis::freeze
