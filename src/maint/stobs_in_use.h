// The stobs that the compress's walk visits, for the parts of the compress that keep state from
// one stob to the next: every stob in use (V) of a table and of each nested table cached in it (V,
// F and C), in the walk's order: index order (0, 1 up, -1, -2 down), the stobs of a nested table
// right after the entry that holds it.
#pragma once

#include <cstdint>

#include "table/stoc.h"
#include "table/walk.h"

namespace stasis::maint {

// Calls visit(stoc, fi, block) for each such stob; stops at the first negative result and returns
// it, else 0.
template <class Visit>
std::int32_t forEachStobInUse(StasisStoc *stoc, Visit &&visit) {
    constexpr std::uint8_t kHoldsNestedTable = STASIS_STOB_V | STASIS_STOB_F | STASIS_STOB_C;
    const StasisTableHeader &header = stoc::headerOf(stoc);
    const auto visitEntry = [&](std::int32_t fi) -> std::int32_t {
        StasisStobBlock *block = stoc::blockOf(stoc, fi);
        if ((block->flags & STASIS_STOB_V) == 0) return 0;
        if (const std::int32_t s = visit(stoc, fi, block); s < 0) return s;
        if ((block->flags & kHoldsNestedTable) == kHoldsNestedTable)
            if (StasisStoc *nested = stoc::nestedStocOf(stoc, fi); nested != nullptr)
                return forEachStobInUse(nested, visit);
        return 0;
    };
    if ((header.tableFlags & STASIS_TABLE_S) != 0)
        if (const std::int32_t s = visitEntry(0); s < 0) return s;
    for (std::int32_t fi = 1; fi > 0 && fi <= header.posCount; ++fi)
        if (const std::int32_t s = visitEntry(fi); s < 0) return s;
    if ((header.tableFlags & STASIS_TABLE_K) != 0)
        if (const std::int32_t s = visitEntry(-1); s < 0) return s;
    for (std::int32_t m = 1; m > 0 && m <= header.negCount; ++m)
        if (const std::int32_t s = visitEntry(-1 - m); s < 0) return s;
    return 0;
}

}  // namespace stasis::maint
