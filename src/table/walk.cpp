// FiDo and AllFiDo. The walk addresses a block by index only at the first entry it visits on each
// side and at the first slot of each page; within a page it steps from block to block by the
// stride, so a walk costs one directory lookup per page rather than one per entry.
//
// The loop over one page is instantiated for each combination of the two order bits, so that
// the per-entry work is a flag test and the callback: the walk then runs close to a plain loop
// over one array of blocks.

#include "table/walk.h"

#include <algorithm>

#include "table/stoc.h"

namespace stasis::stoc {

namespace {

constexpr std::uint8_t kHoldsNestedTable = STASIS_STOB_V | STASIS_STOB_F | STASIS_STOB_C;

struct WalkArgs {
    StasisFiDoCallback callback;
    StasisFsbuf *fsbuf;
    std::uint32_t descend;
    std::uint32_t order;
};

// The nested step for an entry whose flags show V, F and C. A nested walk keeps only the nesting
// order; its count is not added to this level's. Returns a negative result or 0.
[[gnu::noinline]] std::int32_t descendInto(const StasisStoc *stoc, std::int32_t fi, const WalkArgs &args) {
    StasisStoc *nested = nestedStocOf(stoc, fi);
    if (nested == nullptr) return 0;
    const std::int32_t result =
        FiDo(nested, args.callback, args.fsbuf, args.descend, args.order & kWalkNestedFirst);
    return result < 0 ? result : 0;
}

// Walks the magnitudes first..last of one side: fi = m on the non-negative side, fi = -m-1 (that
// is ~m) on the negative side. Returns the number of callback calls, or the first negative result.
template <bool kNestedFirst, bool kEveryEntry>
std::int32_t walkSide(StasisStoc *stoc, bool negative, std::uint32_t first, std::uint32_t last,
                      const WalkArgs &args) {
    if (first > last) return 0;
    const StasisTableHeader &header = headerOf(stoc);
    const std::uint32_t stride = strideOf(header);
    const std::uint32_t mask = header.mask;
    const std::uint32_t flip = negative ? ~0u : 0u;
    const std::int32_t step = negative ? -1 : 1;
    const StasisFiDoCallback callback = args.callback;
    StasisFsbuf *const fsbuf = args.fsbuf;
    const bool descend = (args.descend & kWalkDescend) != 0;
    auto holdsNestedTable = [descend](const StasisStobBlock *block) {
        return descend && (block->flags & kHoldsNestedTable) == kHoldsNestedTable;
    };

    std::int32_t count = 0;
    std::uint32_t m = first;
    for (;;) {
        // One page: its first block by index, the others by the stride.
        auto fi = static_cast<std::int32_t>(m ^ flip);
        auto *block = reinterpret_cast<std::byte *>(blockOf(stoc, fi));
        const std::uint32_t lastOnPage = std::min(last, m | mask);
        const std::byte *const pageEnd = block + std::size_t{lastOnPage - m + 1} * stride;
        for (; block != pageEnd; block += stride, fi += step) {
            auto *b = reinterpret_cast<StasisStobBlock *>(block);
            if constexpr (kNestedFirst) {
                if (holdsNestedTable(b))
                    if (const std::int32_t r = descendInto(stoc, fi, args); r < 0) return r;
            }
            if (kEveryEntry || (b->flags & STASIS_STOB_V) != 0) {
                ++count;
                if (const std::int32_t r = callback(stoc, fi, b, fsbuf); r < 0) return r;
            }
            if constexpr (!kNestedFirst) {
                // The callback may have changed the flags: they are read again here.
                if (holdsNestedTable(b))
                    if (const std::int32_t r = descendInto(stoc, fi, args); r < 0) return r;
            }
        }
        if (lastOnPage == last) return count;
        m = lastOnPage + 1;
    }
}

template <bool kNestedFirst, bool kEveryEntry>
std::int32_t walkTable(StasisStoc *stoc, const WalkArgs &args) {
    const StasisTableHeader &header = headerOf(stoc);
    auto countOrZero = [](std::int32_t n) { return n > 0 ? static_cast<std::uint32_t>(n) : 0u; };

    // Each side's bounds are read when the walk reaches that side.
    const std::uint32_t firstPositive = (header.tableFlags & STASIS_TABLE_S) != 0 ? 0 : 1;
    const std::int32_t positive =
        walkSide<kNestedFirst, kEveryEntry>(stoc, false, firstPositive, countOrZero(header.posCount), args);
    if (positive < 0) return positive;

    // Magnitude 0 is entry -1; magnitudes 1..negCount are entries -2..-(negCount+1).
    const std::uint32_t firstNegative = (header.tableFlags & STASIS_TABLE_K) != 0 ? 0 : 1;
    const std::int32_t negative =
        walkSide<kNestedFirst, kEveryEntry>(stoc, true, firstNegative, countOrZero(header.negCount), args);
    if (negative < 0) return negative;
    return positive + negative;
}

}  // namespace

std::int32_t FiDo(StasisStoc *stoc, StasisFiDoCallback callback, StasisFsbuf *fsbuf,
                  std::uint32_t descend, std::uint32_t order) {
    const WalkArgs args{callback, fsbuf, descend, order};
    switch (order & (kWalkNestedFirst | kWalkEveryEntry)) {
    case 0: return walkTable<false, false>(stoc, args);
    case kWalkNestedFirst: return walkTable<true, false>(stoc, args);
    case kWalkEveryEntry: return walkTable<false, true>(stoc, args);
    default: return walkTable<true, true>(stoc, args);
    }
}

}  // namespace stasis::stoc

extern "C" int32_t STASIS_STDCALL AllFiDo(StasisStoc *stoc, StasisFiDoCallback callback,
                                          StasisFsbuf *fsbuf, uint32_t descend) {
    return stasis::stoc::FiDo(stoc, callback, fsbuf, descend, stasis::stoc::kWalkNestedFirst);
}
