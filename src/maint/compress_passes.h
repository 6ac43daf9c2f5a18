// The passes of the compress that are not exported, and what the passes and the compress share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stasis32v45.h"

namespace stasis::maint {

// Whether the stob can be compressed, checked before anything is written: it holds no value
// stored since the last save (D), its table's records have a known size, a nested table (F) is
// cached, and the stob has a value position. 0, -9, -28, -8 or -29. Also zeroes the blockCounts of the stob's status record, so that every status record
// that receives counts starts from 0, not only the receiving table's.
std::int32_t STASIS_STDCALL CompressCheck(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                          StasisFsbuf *target);

// The status record's counter (STASIS_COMPRESS_UP_TO_256, ...) of a copied value record whose data
// area, rounded up to an even length, is `length` bytes.
std::size_t compressCounterFor(std::uint64_t length);

// Pass 2 for one stob within the compress's own walk: as Compress2, but a value record already
// read ahead (`readAhead`, mark, class and data; empty when it was not) is put from memory.
std::int32_t compressValue(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *target,
                           std::span<const std::uint8_t> readAhead);

// Pass 3 within the compress's own walk: as Compress3, but a record that follows the previous one
// after the zero padding of Compress1 is reached by putting the padding again rather than by
// repositioning, which would write the buffer back once per sector.
std::int32_t STASIS_STDCALL Compress3InWalkOrder(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                                 StasisFsbuf *target);

}  // namespace stasis::maint
