// FiDo and AllFiDo. The walk addresses a block by index only at the first entry it visits on each
// side and at the first slot of each page; within a page it steps from block to block by the
// stride, so a walk costs one directory lookup per page rather than one per entry.

#include "stoc/walk.h"

#include "stoc/stoc.h"

namespace stasis::stoc {

namespace {

constexpr std::uint8_t kHoldsNestedTable = STASIS_STOB_V | STASIS_STOB_F | STASIS_STOB_C;

struct Walk {
    StasisFiDoCallback callback;
    StasisFsbuf *fsbuf;
    std::uint32_t descend;
    std::uint32_t order;
    std::int32_t count = 0;
};

std::int32_t visit(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, Walk &walk) {
    if ((walk.order & kWalkEveryEntry) == 0 && (block->flags & STASIS_STOB_V) == 0) return 0;
    ++walk.count;
    const std::int32_t result = walk.callback(stoc, fi, block, walk.fsbuf);
    return result < 0 ? result : 0;
}

// The Stoc of the table object cached for `fi`, or nullptr when the cached value cannot be one.
// F is normally set only for table objects, but a flag expression may set it on any stob; a small
// integer or a byte object is then not followed.
StasisStoc *nestedStoc(const StasisStoc *stoc, std::int32_t fi) {
    const HostWord value = cachedValue(stoc, fi);
    if (value == 0 || host::isSmallInteger(value) || host::isByteObject(value)) return nullptr;
    return host::record<StasisStoc>(host::slot(value, 2));
}

std::int32_t descendInto(const StasisStoc *stoc, std::int32_t fi, const StasisStobBlock *block,
                         const Walk &walk) {
    if ((walk.descend & kWalkDescend) == 0) return 0;
    if ((block->flags & kHoldsNestedTable) != kHoldsNestedTable) return 0;
    StasisStoc *nested = nestedStoc(stoc, fi);
    if (nested == nullptr) return 0;
    // A nested walk keeps only the nesting order; its count is not added to this level's.
    const std::int32_t result =
        FiDo(nested, walk.callback, walk.fsbuf, walk.descend, walk.order & kWalkNestedFirst);
    return result < 0 ? result : 0;
}

std::int32_t walkEntry(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, Walk &walk) {
    std::int32_t result;
    if ((walk.order & kWalkNestedFirst) != 0) {
        if ((result = descendInto(stoc, fi, block, walk)) < 0) return result;
        return visit(stoc, fi, block, walk);
    }
    if ((result = visit(stoc, fi, block, walk)) < 0) return result;
    // The callback may have changed the flags: the nested step reads them again.
    return descendInto(stoc, fi, block, walk);
}

// Walks the magnitudes first..last of one side: fi = m on the non-negative side, fi = -m-1 on the
// negative side.
std::int32_t walkSide(StasisStoc *stoc, bool negative, std::uint32_t first, std::uint32_t last,
                      Walk &walk) {
    if (first > last) return 0;
    const StasisTableHeader &header = headerOf(stoc);
    const std::uint32_t stride = strideOf(header);
    const std::uint32_t mask = header.mask;
    auto indexOf = [negative](std::uint32_t m) {
        return negative ? static_cast<std::int32_t>(~m) : static_cast<std::int32_t>(m);
    };

    std::uint32_t m = first;
    StasisStobBlock *block = blockOf(stoc, indexOf(m));
    for (;;) {
        if (const std::int32_t result = walkEntry(stoc, indexOf(m), block, walk); result < 0)
            return result;
        if (m == last) return 0;
        ++m;
        if ((m & mask) == 0)
            block = blockOf(stoc, indexOf(m));
        else
            block = reinterpret_cast<StasisStobBlock *>(reinterpret_cast<std::byte *>(block) + stride);
    }
}

std::uint32_t countOrZero(std::int32_t count) {
    return count > 0 ? static_cast<std::uint32_t>(count) : 0u;
}

}  // namespace

std::int32_t FiDo(StasisStoc *stoc, StasisFiDoCallback callback, StasisFsbuf *fsbuf,
                  std::uint32_t descend, std::uint32_t order) {
    Walk walk{callback, fsbuf, descend, order};
    const StasisTableHeader &header = headerOf(stoc);

    // Each side's bounds are read when the walk reaches that side.
    const std::uint32_t firstPositive = (header.tableFlags & STASIS_TABLE_S) != 0 ? 0 : 1;
    if (std::int32_t r = walkSide(stoc, false, firstPositive, countOrZero(header.posCount), walk); r < 0)
        return r;

    // Magnitude 0 is entry -1; magnitudes 1..negCount are entries -2..-(negCount+1).
    const std::uint32_t firstNegative = (header.tableFlags & STASIS_TABLE_K) != 0 ? 0 : 1;
    if (std::int32_t r = walkSide(stoc, true, firstNegative, countOrZero(header.negCount), walk); r < 0)
        return r;

    return walk.count;
}

}  // namespace stasis::stoc

extern "C" int32_t STASIS_STDCALL AllFiDo(StasisStoc *stoc, StasisFiDoCallback callback,
                                          StasisFsbuf *fsbuf, uint32_t descend) {
    return stasis::stoc::FiDo(stoc, callback, fsbuf, descend, stasis::stoc::kWalkNestedFirst);
}
