// The numbers of the library's primitives that the reference host and its tests call through
// StpPrim1Glue: the host's one list of them.
#pragma once

#include <cstdint>

namespace refhost::prim {

// The buffered stream and the freeze buffer.
inline constexpr std::int32_t kGetByte = 258;
inline constexpr std::int32_t kGetObject = 260;
inline constexpr std::int32_t kThaw = 261;
inline constexpr std::int32_t kFzbufPutByte = 262;
inline constexpr std::int32_t kFzbufPutHuge = 263;
inline constexpr std::int32_t kFzbufFreeze = 265;

// The stob table.
inline constexpr std::int32_t kAtFiPut = 268;
inline constexpr std::int32_t kSetPosStob = 270;
inline constexpr std::int32_t kFreezeValue = 271;
inline constexpr std::int32_t kFreezeTable = 272;
inline constexpr std::int32_t kThawNumbers = 273;
inline constexpr std::int32_t kThawStobs = 274;

// Maintenance of the database file.
inline constexpr std::int32_t kSave = 275;
inline constexpr std::int32_t kCompress = 276;

// Blobs.
inline constexpr std::int32_t kPutBlob = 278;
inline constexpr std::int32_t kGetBlob = 279;
inline constexpr std::int32_t kGetBlobSize = 280;
inline constexpr std::int32_t kCompareBlob = 281;
inline constexpr std::int32_t kPutNullBlob = 282;
inline constexpr std::int32_t kBlobToMem = 283;
inline constexpr std::int32_t kPutMemBlob = 284;

}  // namespace refhost::prim
