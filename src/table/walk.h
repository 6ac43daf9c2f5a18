// The walk over every entry of a table, and of the tables nested in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stasis32v45.h"
#include "table/stoc.h"

namespace stasis::stoc {

// Bits of the walk's order argument.
inline constexpr std::uint32_t kWalkNestedFirst = 0x1;  // walk a nested table before its entry
inline constexpr std::uint32_t kWalkEveryEntry = 0x2;   // visit entries without stob flag V too
// Bit of the descend argument: walk the tables held as cached values of entries with V, F and C.
inline constexpr std::uint32_t kWalkDescend = 0x1;

// The Stoc of the table object cached for `fi`, or nullptr when the cached value cannot be one.
// F is normally set only for table objects, but a flag expression may set it on any stob; a small
// integer or a byte object is then not followed.
inline StasisStoc *nestedStocOf(const StasisStoc *stoc, std::int32_t fi) {
    const HostWord value = cachedValue(stoc, fi);
    if (value == 0 || host::isSmallInteger(value) || host::isByteObject(value)) return nullptr;
    return host::record<StasisStoc>(host::slot(value, 2));
}

// Visits the entries 0 (when table flag S is set), 1..posCount, -1 (when K is set) and
// -2..-(negCount+1) in this order. Returns the number of callback calls at this level, or the
// first negative callback result, which ends the whole walk, nested levels included.
std::int32_t FiDo(StasisStoc *stoc, StasisFiDoCallback callback, StasisFsbuf *fsbuf,
                  std::uint32_t descend, std::uint32_t order);

// The entries that FiDo visits with kWalkEveryEntry and no descent, in the same order, handed over
// one page at a time for a caller whose per-entry work is small enough that a call per entry
// would dominate it. `visitRun(first, count, stride)` receives the block of the first of `count`
// consecutive entries on one page (count >= 1); the others follow at `stride` bytes each. It
// returns 0 to go on, or a negative result, which ends the walk and is returned. Otherwise the
// result is the number of entries visited, as FiDo counts them.
template <class VisitRun>
std::int32_t walkEveryEntryByPage(StasisStoc *stoc, VisitRun &&visitRun) {
    auto countOrZero = [](std::int32_t n) { return n > 0 ? static_cast<std::uint32_t>(n) : 0u; };
    // One side, magnitudes first..last: fi = m on the non-negative side, ~m on the negative side.
    auto walkSide = [&](bool negative, std::uint32_t first, std::uint32_t last) -> std::int32_t {
        if (first > last) return 0;
        const StasisTableHeader &header = headerOf(stoc);
        const std::uint32_t stride = strideOf(header);
        const std::uint32_t mask = header.mask;
        const std::uint32_t flip = negative ? ~0u : 0u;
        std::int32_t count = 0;
        for (std::uint32_t m = first;;) {
            const std::uint32_t lastOnPage = std::min(last, m | mask);
            const std::uint32_t n = lastOnPage - m + 1;
            auto *block = reinterpret_cast<std::byte *>(blockOf(stoc, static_cast<std::int32_t>(m ^ flip)));
            if (const std::int32_t r = visitRun(block, n, stride); r < 0) return r;
            count += static_cast<std::int32_t>(n);
            if (lastOnPage == last) return count;
            m = lastOnPage + 1;
        }
    };
    // Each side's bounds are read when the walk reaches that side, as FiDo reads them.
    const StasisTableHeader &header = headerOf(stoc);
    const std::uint32_t firstPositive = (header.tableFlags & STASIS_TABLE_S) != 0 ? 0 : 1;
    const std::int32_t positive = walkSide(false, firstPositive, countOrZero(header.posCount));
    if (positive < 0) return positive;
    // Magnitude 0 is entry -1; magnitudes 1..negCount are entries -2..-(negCount+1).
    const std::uint32_t firstNegative = (header.tableFlags & STASIS_TABLE_K) != 0 ? 0 : 1;
    const std::int32_t negative = walkSide(true, firstNegative, countOrZero(header.negCount));
    if (negative < 0) return negative;
    return positive + negative;
}

}  // namespace stasis::stoc
