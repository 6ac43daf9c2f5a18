// Pass 2 of the compress for the stobs whose committed value record is copied from the source
// (those without F). The records of stobs that follow each other in the walk mostly lie back to
// back in the source as well (stored one after the other, never rewritten): such a run is read
// through the source window and put into the target as one block, instead of record by record.
// The target receives exactly the bytes a copy record by record writes: a run is a stretch of
// the source made of the very records it copies, in their order.
#pragma once

#include <cstdint>

#include "maint/source_window.h"
#include "stasis32v45.h"

namespace stasis::maint {

class ValueRunCopier {
public:
    ValueRunCopier(SourceWindow &window, StasisFsbuf *target) : window_(window), target_(target) {}
    ValueRunCopier(const ValueRunCopier &) = delete;
    ValueRunCopier &operator=(const ValueRunCopier &) = delete;

    // Appends the committed value record of `block` (at source position valPos) behind the
    // records before it, and gives valPos its target position. The bytes may wait in the pending
    // run: call flush() before anything else is put into the target. 0, -1 (a failed read), -7
    // (a read refused by another handle's lock), -29 (no value record there), or -6 (a failed
    // write-back of the target).
    std::int32_t copy(StasisStoc *stoc, StasisStobBlock *block);

    // Puts the pending run into the target. 0, -1, -7 or -6.
    std::int32_t flush();

private:
    SourceWindow &window_;
    StasisFsbuf *target_;
    std::uint32_t runSource_ = 0;  // where the pending run starts in the source
    std::uint32_t runTarget_ = 0;  // and in the target
    std::uint32_t runBytes_ = 0;
};

}  // namespace stasis::maint
