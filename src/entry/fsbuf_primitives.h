// The Fsbuf's primitive adapters for the primitive table: each untags its operand, calls the
// operation on the receiver's target record and forms the result.
#pragma once

#include "host/primitive_call.h"

namespace stasis::fsbuf {

HostWord primitivePutByte(const host::PrimitiveCall &call);    // 257
HostWord primitiveGetByte(const host::PrimitiveCall &call);    // 258
HostWord primitivePutObject(const host::PrimitiveCall &call);  // 259
HostWord primitiveGetObject(const host::PrimitiveCall &call);  // 260
HostWord primitiveGetUniq(const host::PrimitiveCall &call);    // 277

}  // namespace stasis::fsbuf
