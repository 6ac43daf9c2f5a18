// The walk over every entry of a table, and of the tables nested in it.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::stoc {

// Bits of the walk's order argument.
inline constexpr std::uint32_t kWalkNestedFirst = 0x1;  // walk a nested table before its entry
inline constexpr std::uint32_t kWalkEveryEntry = 0x2;   // visit entries without stob flag V too
// Bit of the descend argument: walk the tables held as cached values of entries with V, F and C.
inline constexpr std::uint32_t kWalkDescend = 0x1;

// Visits the entries 0 (when table flag S is set), 1..posCount, -1 (when K is set) and
// -2..-(negCount+1) in this order. Returns the number of callback calls at this level, or the
// first negative callback result, which ends the whole walk, nested levels included.
std::int32_t FiDo(StasisStoc *stoc, StasisFiDoCallback callback, StasisFsbuf *fsbuf,
                  std::uint32_t descend, std::uint32_t order);

}  // namespace stasis::stoc
