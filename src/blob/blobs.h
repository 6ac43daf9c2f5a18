// The blob operations of a stob table: store a blob from a file, from a byte object or empty,
// copy it to a file or a byte object, measure it and compare it with a file. The host reaches
// them only through primitives 278 to 284; they are not exported by name.
//
// Stores answer 1 when the blob is stored and committed, 0 with `code` set otherwise. Readers
// answer as each declaration says. Every operation takes the Stoc, the stob index and the operand.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::stoc {

// Stores the whole content of the open file `source` (read from offset 0).
std::int32_t StpStocAtFiPutBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t source);
// Stores an empty blob.
std::int32_t StpStocAtFiPutNullBlob(StasisStoc *stoc, std::int32_t fi);
// Stores the bytes of a host byte object (its size as its header states it).
std::int32_t StpStocAtFiPutMemBlob(StasisStoc *stoc, std::int32_t fi, HostWord byteObject);

// Copies the blob to the open file `target` from offset 0 (the file is not cut). 1 or 0.
std::int32_t StpStocAtFiGetBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t target);
// Reads the blob into the start of a byte object at least as long. 1 or 0.
std::int32_t StpStocAtFiBlobToMem(StasisStoc *stoc, std::int32_t fi, HostWord byteObject);
// The blob's length; -1 when the length cannot be read; 0 on refusal (with `code`).
std::int32_t StpStocAtFiGetBlobSize(StasisStoc *stoc, std::int32_t fi);
// 1 when the open file `other` starts with the blob's bytes, 0 when it does not, negative when
// the comparison could not be made.
std::int32_t StpStocAtFiCompareBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t other);

}  // namespace stasis::stoc
