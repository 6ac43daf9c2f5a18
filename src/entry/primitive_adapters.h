// The adapters of the primitives: each untags its operands, calls the operation with the
// receiver's record (an Fsbuf, an Fzbuf or a Stoc) and forms the host value the primitive
// answers. The primitive table (primitive_table.cpp) names each by its number; one source file a
// subsystem defines them.
#pragma once

#include "host/primitive_call.h"

// The Fsbuf (257 to 260, 277)
namespace stasis::fsbuf {

HostWord primitivePutByte(const host::PrimitiveCall &call);    // 257
HostWord primitiveGetByte(const host::PrimitiveCall &call);    // 258
HostWord primitivePutObject(const host::PrimitiveCall &call);  // 259
HostWord primitiveGetObject(const host::PrimitiveCall &call);  // 260
HostWord primitiveGetUniq(const host::PrimitiveCall &call);    // 277

}  // namespace stasis::fsbuf

// The Fzbuf and frozen values (261 to 265)
namespace stasis::freeze {

HostWord primitiveThaw(const host::PrimitiveCall &call);           // 261
HostWord primitivePutByte(const host::PrimitiveCall &call);        // 262
HostWord primitivePutHuge(const host::PrimitiveCall &call);        // 263
HostWord primitiveTransaction(const host::PrimitiveCall &call);    // 264
HostWord primitiveFreeze(const host::PrimitiveCall &call);         // 265

}  // namespace stasis::freeze

// The stob table (266 to 274)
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

// The save (275)
namespace stasis::maint {

HostWord primitiveSave(const host::PrimitiveCall &call);  // 275

}  // namespace stasis::maint

// Compress (276)
namespace stasis::maint {

HostWord primitiveCompress(const host::PrimitiveCall &call);  // 276

}  // namespace stasis::maint

// Blobs (278 to 284)
namespace stasis::stoc {

HostWord primitivePutBlob(const host::PrimitiveCall &call);      // 278
HostWord primitiveGetBlob(const host::PrimitiveCall &call);      // 279
HostWord primitiveGetBlobSize(const host::PrimitiveCall &call);  // 280
HostWord primitiveCompareBlob(const host::PrimitiveCall &call);  // 281
HostWord primitivePutNullBlob(const host::PrimitiveCall &call);  // 282
HostWord primitiveBlobToMem(const host::PrimitiveCall &call);    // 283
HostWord primitivePutMemBlob(const host::PrimitiveCall &call);   // 284

}  // namespace stasis::stoc
