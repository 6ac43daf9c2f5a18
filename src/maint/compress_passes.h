// The passes of the compress that are not exported, and what the passes and the compress share.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::maint {

// Whether the stob can be compressed, checked before anything is written: it holds no value
// stored since the last save (D), its table's records have a known size, a nested table (F) is
// cached, and the stob has a value position. 0, -9, -28, -8 or -29. Also zeroes the blockCounts of the stob's status record, so that every status record
// that receives counts starts from 0, not only the receiving table's.
std::int32_t STASIS_STDCALL CompressCheck(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                          StasisFsbuf *target);

// Pass 3 within the compress's own walk: as Compress3, but a record that follows the previous one
// after the zero padding of Compress1 is reached by putting the padding again rather than by
// repositioning, which would write the buffer back once per sector.
std::int32_t STASIS_STDCALL Compress3InWalkOrder(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                                 StasisFsbuf *target);

}  // namespace stasis::maint
