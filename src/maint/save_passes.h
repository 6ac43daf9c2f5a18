// The pass routines of the save that are not exported. Each is a walk callback (AllFiDo) and acts
// only on stobs with V that carry the flag it names; the Fsbuf argument is not used.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::maint {

// Pass 3 (O): the alternate version becomes the primary one.
std::int32_t STASIS_STDCALL Save3(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf);
// Drop (O): the record names the primary pair again and the cached alternate value is let go.
std::int32_t STASIS_STDCALL SaveDrop(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf);
// Clean (O): the record is written without O and D; memory keeps the alternate version.
std::int32_t STASIS_STDCALL SaveClean(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf);

}  // namespace stasis::maint
