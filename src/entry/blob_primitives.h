// Adapters of the blob primitives 278 to 284: each untags its operands, calls the blob operation
// with the receiver's Stoc and forms the host value the primitive answers.
#pragma once

#include "host/primitive_call.h"

namespace stasis::stoc {

HostWord primitivePutBlob(const host::PrimitiveCall &call);      // 278
HostWord primitiveGetBlob(const host::PrimitiveCall &call);      // 279
HostWord primitiveGetBlobSize(const host::PrimitiveCall &call);  // 280
HostWord primitiveCompareBlob(const host::PrimitiveCall &call);  // 281
HostWord primitivePutNullBlob(const host::PrimitiveCall &call);  // 282
HostWord primitiveBlobToMem(const host::PrimitiveCall &call);    // 283
HostWord primitivePutMemBlob(const host::PrimitiveCall &call);   // 284

}  // namespace stasis::stoc
