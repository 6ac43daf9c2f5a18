// The stob blocks of a table and of the tables cached in it, copied aside before the compress
// changes them and put back when it fails: the compress gives every stob its place in the target,
// and a table left describing a target that was never finished would have the next commit write
// the target's positions into the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::maint {

// The fields a compress changes (the flags, recPos, valPos, valPosNew and, in 20-byte blocks,
// altPos and altPosNew), packed in the walk's order as differences from the stob before: stobs
// written one after the other lie close together, so most fields take one or two bytes, and a
// million stobs cost a few megabytes rather than the 40 of a copy of every block.
class BlockSnapshot {
public:
    BlockSnapshot() = default;
    BlockSnapshot(const BlockSnapshot &) = delete;
    BlockSnapshot &operator=(const BlockSnapshot &) = delete;

    // Packs the blocks of every stob in use of `stoc` and of each nested table cached in it (V, F
    // and C, as the compress's walk enters them). 0, or -40 when no memory can be had.
    std::int32_t take(StasisStoc *stoc);
    // Puts every packed block back as it was when taken. The tables must hold the same stobs in
    // use as then: the compress changes positions and the flags D and O only.
    void restore() const;

    // Bytes kept, for the tests and the benchmark.
    std::size_t bytes() const { return bytes_; }

private:
    struct HeapFree {
        void operator()(std::uint8_t *block) const { platform::heapFree(block); }
    };
    StasisStoc *stoc_ = nullptr;
    std::unique_ptr<std::uint8_t[], HeapFree> packed_;
    std::size_t bytes_ = 0;
};

}  // namespace stasis::maint
