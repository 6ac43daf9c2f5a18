// The committed value records that the compress's walk reaches out of the source's order, read
// ahead in the source's order. The walk copies values in the order of the target; where a value
// was rewritten since it was first stored, its record lies elsewhere (at the end of the file), and
// fetching it in the walk's order would make the source's reads jump there and back for every such
// value, each jump reading its pages anew. Read ahead, in one forward sweep, those records come
// from memory, and the source is read forward once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "maint/source_window.h"
#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::maint {

// The most memory the records read ahead may take. Records beyond it are read where the walk
// reaches them, as without the read-ahead.
inline constexpr std::uint32_t kReadAheadBytes = 16u << 20;

// Positions the source for a read of the value record at `position`: a record ahead of the
// buffered bytes and within a buffer of them refills a full buffer from it (the walk goes on
// forward), any other one reads only the pages around its head. 0 or a negative status.
std::int32_t positionForRecord(StasisFsbuf *source, std::uint32_t position);

class OutOfOrderValues {
public:
    OutOfOrderValues() = default;
    OutOfOrderValues(const OutOfOrderValues &) = delete;
    OutOfOrderValues &operator=(const OutOfOrderValues &) = delete;

    // Whether the walk copies a value record for the stob (the stobs that hold a nested table get
    // a fresh image instead). The stobs for which this holds are numbered in walk order from 0.
    static bool copiesValueRecord(const StasisStobBlock *block) { return (block->flags & STASIS_STOB_F) == 0; }

    // After the first pass (valPos is each stob's committed source position): finds the records
    // out of order and reads them, in the source's order. 0, or the status of a read that failed.
    // A record whose head is not a value record is left to the copy, which reports it in its
    // order; so is everything when there is no memory for the plan.
    // With a `window`, the records are read through it rather than through the source's buffer.
    std::int32_t readAhead(StasisStoc *stoc, StasisFsbuf *source, SourceWindow *window = nullptr);

    // The record read ahead for stob number `ordinal` (asked in rising order), whole: mark, class
    // and data. Empty when it was not read ahead.
    std::span<const std::uint8_t> next(std::uint32_t ordinal);

    std::size_t recordsReadAhead() const { return count_; }

private:
    struct HeapFree {
        void operator()(void *block) const { platform::heapFree(block); }
    };
    struct Stashed {
        std::uint32_t ordinal;
        std::uint32_t offset;  // in bytes_
        std::uint32_t length;
    };
    // The length of a record taken from a stretch read at once, whose head is checked when asked.
    static constexpr std::uint32_t kCheckedWhenAsked = 0;
    std::unique_ptr<Stashed[], HeapFree> stashed_;
    std::uint32_t stretchBytes_ = 0;
    std::unique_ptr<std::uint8_t[], HeapFree> bytes_;
    std::size_t count_ = 0;
    std::size_t cursor_ = 0;
};

}  // namespace stasis::maint
