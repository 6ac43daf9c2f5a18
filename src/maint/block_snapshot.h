// The stob blocks of a table and of the tables cached in it, copied aside before the compress
// changes them and put back when it fails: the compress gives every stob its place in the target,
// and a table left describing a target that was never finished would have the next commit write
// the target's positions into the source.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::maint {

class BlockSnapshot {
public:
    BlockSnapshot() = default;
    BlockSnapshot(const BlockSnapshot &) = delete;
    BlockSnapshot &operator=(const BlockSnapshot &) = delete;

    // Copies the block of every stob in use of `stoc` and of each nested table cached in it (V, F
    // and C, as the compress's walk enters them). 0, or -40 when no memory can be had.
    std::int32_t take(StasisStoc *stoc);
    // Puts every copied block back as it was when taken.
    void restore() const;

    struct Saved;

private:
    struct HeapFree {
        void operator()(void *block) const { platform::heapFree(block); }
    };
    std::unique_ptr<Saved[], HeapFree> saved_;
    std::uint32_t count_ = 0;
};

}  // namespace stasis::maint
