#include "maint/block_snapshot.h"

#include <algorithm>
#include <cstring>

#include "table/stoc.h"
#include "table/walk.h"

namespace stasis::maint {

// One block as it was: where it lives and its bytes, the flag word and blockSize bytes.
struct BlockSnapshot::Saved {
    StasisStobBlock *block;
    std::uint32_t bytes;
    std::uint8_t copy[sizeof(StasisStobBlockAlt)];
};

namespace {

constexpr std::uint8_t kHoldsNestedTable = STASIS_STOB_V | STASIS_STOB_F | STASIS_STOB_C;

// Calls visit(stoc, block) for every stob in use of the table and of the tables cached in it, in
// no particular order. The compress's walk visits these stobs and no others.
template <class Visit>
void forEachStobInUse(StasisStoc *stoc, Visit &visit) {
    const StasisTableHeader &header = stoc::headerOf(stoc);
    const auto visitEntry = [&](std::int32_t fi) {
        StasisStobBlock *block = stoc::blockOf(stoc, fi);
        if ((block->flags & STASIS_STOB_V) == 0) return;
        visit(stoc, block);
        if ((block->flags & kHoldsNestedTable) == kHoldsNestedTable)
            if (StasisStoc *nested = stoc::nestedStocOf(stoc, fi); nested != nullptr) forEachStobInUse(nested, visit);
    };
    if ((header.tableFlags & STASIS_TABLE_S) != 0) visitEntry(0);
    for (std::int32_t fi = 1; fi > 0 && fi <= header.posCount; ++fi) visitEntry(fi);
    if ((header.tableFlags & STASIS_TABLE_K) != 0) visitEntry(-1);
    for (std::int32_t m = 1; m > 0 && m <= header.negCount; ++m) visitEntry(-1 - m);
}

}  // namespace

std::int32_t BlockSnapshot::take(StasisStoc *stoc) {
    std::uint32_t count = 0;
    auto countOne = [&count](StasisStoc *, StasisStobBlock *) { ++count; };
    forEachStobInUse(stoc, countOne);
    saved_.reset(static_cast<Saved *>(platform::heapAllocate(std::size_t{count} * sizeof(Saved) + 1)));
    if (!saved_) return STASIS_E_NO_MEMORY;
    count_ = 0;
    auto saveOne = [this](StasisStoc *owner, StasisStobBlock *block) {
        Saved &s = saved_[count_++];
        s.block = block;
        s.bytes = std::min<std::uint32_t>(stoc::strideOf(stoc::headerOf(owner)), sizeof s.copy);
        std::memcpy(s.copy, block, s.bytes);
    };
    forEachStobInUse(stoc, saveOne);
    return STASIS_OK;
}

void BlockSnapshot::restore() const {
    for (std::uint32_t i = 0; i < count_; ++i) std::memcpy(saved_[i].block, saved_[i].copy, saved_[i].bytes);
}

}  // namespace stasis::maint
