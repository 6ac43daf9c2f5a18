#include "maint/value_stash.h"

#include <algorithm>
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "host/size_classes.h"
#include "layout/value_record.h"
#include "maint/growing_array.h"
#include "maint/stobs_in_use.h"

namespace stasis::maint {

namespace {

namespace file = stasis::layout;

// The bytes read around a value record when the source jumps to it: its head and a short value.
constexpr std::uint32_t kRecordReach = 256;

template <class T>
struct HeapArray {
    struct Free {
        void operator()(T *block) const { platform::heapFree(block); }
    };
    std::unique_ptr<T[], Free> items;
    explicit HeapArray(std::size_t count) : items(static_cast<T *>(platform::heapAllocate(count * sizeof(T) + 1))) {}
    explicit operator bool() const { return items != nullptr; }
    T &operator[](std::size_t i) const { return items[i]; }
};

// A record the walk reaches out of the source's order: its source position and its number.
struct Jump {
    std::uint32_t position;
    std::uint32_t ordinal;
};

// Calls onJump(ordinal) for each record, of those at `positions` in walk order, that the source's
// forward read would not reach: one that lies behind the last record read in order or further
// ahead than `reach`, unless the two records after it go on forward from it (the walk has come to
// a run of records written later, and the read follows it there).
template <class OnJump>
void findJumps(const std::uint32_t *positions, std::size_t count, std::uint32_t reach, OnJump &&onJump) {
    const auto closeAhead = [reach](std::uint32_t from, std::uint32_t to) { return to >= from && to - from < reach; };
    std::uint32_t last = count == 0 ? 0 : positions[0];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t here = positions[i];
        if (closeAhead(last, here) ||
            (i + 2 < count && closeAhead(here, positions[i + 1]) && closeAhead(positions[i + 1], positions[i + 2]))) {
            last = here;
            continue;
        }
        onJump(static_cast<std::uint32_t>(i));
    }
}

// The bytes moved from the source's buffer at a time: its FsbufMaxAssume, a 16-bit value that
// wraps to 0 for some buffer sizes, and at least one byte.
std::uint32_t takeChunk(StasisFsbuf *source) {
    return std::max<std::uint32_t>(1, static_cast<std::uint16_t>(FsbufMaxAssume(source)));
}

}  // namespace

std::int32_t positionForRecord(StasisFsbuf *source, std::uint32_t position) {
    const fsbuf::BufferedRange buffered = fsbuf::bufferedRange(source);
    const bool aheadOfBuffer = buffered.end > buffered.start && position >= buffered.end &&
                               position - buffered.end < buffered.capacity;
    if (aheadOfBuffer && fsbuf::hasFile(source)) return fsbuf::refillAt(source, position);
    return fsbuf::positionForRead(source, position, kRecordReach, fsbuf::FailedRead::report);
}

std::int32_t OutOfOrderValues::readAhead(StasisStoc *stoc, StasisFsbuf *source, SourceWindow *window) {
    if (!fsbuf::hasFile(source)) return STASIS_OK;
    // The positions in walk order, in one walk: the array doubles as it fills.
    GrowingArray<std::uint32_t> positions;
    const std::int32_t walked = forEachStobInUse(stoc, [&positions](StasisStoc *, std::int32_t, StasisStobBlock *block) {
        if (!copiesValueRecord(block)) return 0;
        return positions.push(block->valPos) ? 0 : STASIS_E_NO_MEMORY;
    });
    // Without the memory for the plan, every record is read where the walk reaches it.
    if (walked < 0) return STASIS_OK;
    const std::size_t count = positions.size();
    if (count < 3) return STASIS_OK;

    const std::uint32_t reach = fsbuf::capacityOf(source);
    std::size_t jumpCount = 0;
    findJumps(&positions[0], count, reach, [&jumpCount](std::uint32_t) { ++jumpCount; });
    if (jumpCount == 0) return STASIS_OK;
    const HeapArray<Jump> jumps(jumpCount);
    stashed_.reset(static_cast<Stashed *>(platform::heapAllocate(jumpCount * sizeof(Stashed) + 1)));
    if (!jumps || !stashed_) return STASIS_OK;
    std::size_t j = 0;
    findJumps(&positions[0], count, reach, [&](std::uint32_t ordinal) { jumps[j++] = {positions[ordinal], ordinal}; });

    // Through the window, when the records out of order lie within one stretch of the file that
    // fits the read-ahead (those rewritten since the last compress, appended at the end of the
    // file): the stretch is read at once, and each record is taken where it lies in it. Neither
    // the records nor their order need sorting.
    if (window != nullptr) {
        std::uint32_t first = UINT32_MAX;
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < jumpCount; ++i) {
            first = std::min(first, jumps[i].position);
            last = std::max(last, jumps[i].position);
        }
        // The last record's length is not known before its head is read: room behind it for a
        // record as long as the window takes at once.
        const std::uint64_t stretch = std::uint64_t{last} - first + SourceWindow::kMostAtOnce;
        if (stretch <= kReadAheadBytes) {
            bytes_.reset(static_cast<std::uint8_t *>(platform::heapAllocate(static_cast<std::size_t>(stretch))));
            if (!bytes_) return STASIS_OK;
            const std::int32_t got = fsbuf::readDirectUpTo(source, first, bytes_.get(), static_cast<std::uint32_t>(stretch),
                                                         sizeof(file::ValueRecordHead));
            if (got < 0) return got;
            // Each record's head is looked at when the walk asks for it (next()): looked at here
            // as well, in the walk's order, every record would cost a second jump through the
            // stretch.
            stretchBytes_ = static_cast<std::uint32_t>(got);
            for (std::size_t i = 0; i < jumpCount; ++i)
                stashed_[count_++] = {jumps[i].ordinal, jumps[i].position - first, kCheckedWhenAsked};
            return STASIS_OK;
        }
    }

    std::sort(&jumps[0], &jumps[0] + jumpCount, [](const Jump &a, const Jump &b) { return a.position < b.position; });

    // Read in the source's order: one forward sweep over the records that came after the others.
    std::size_t used = 0;
    std::size_t capacity = 0;
    const std::uint32_t chunk = window != nullptr ? SourceWindow::kMostAtOnce : takeChunk(source);
    for (std::size_t i = 0; i < jumpCount; ++i) {
        const std::uint8_t *head = nullptr;
        std::int32_t status = STASIS_OK;
        if (window != nullptr) {
            head = window->bytesAt(jumps[i].position, sizeof(file::ValueRecordHead));
            status = window->failure();
        } else {
            if (const std::int32_t s = positionForRecord(source, jumps[i].position); s < 0) return s;
            head = fsbuf::take(source, sizeof(file::ValueRecordHead), status);
        }
        if (head == nullptr) return status;
        const std::uint8_t mark = head[offsetof(file::ValueRecordHead, mark)];
        const std::uint8_t sizeClass = head[offsetof(file::ValueRecordHead, sizeClass)];
        // Not a value record: the copy meets it in its order and reports it there.
        if (mark != file::kValueRecordMark || sizeClass == 0 || sizeClass >= host::ruffCount()) continue;
        const std::uint32_t bound = host::ruffBound(sizeClass);
        const std::uint64_t wholeLength = sizeof(file::ValueRecordHead) + std::uint64_t{bound} + (bound & 1u);
        if (used + wholeLength > kReadAheadBytes) continue;
        // Within the read-ahead cap, so it fits a size_t on 32-bit builds too.
        const auto length = static_cast<std::size_t>(wholeLength);
        if (used + length > capacity) {
            const std::size_t grown = std::min<std::size_t>(kReadAheadBytes, std::max<std::size_t>(2 * capacity, 1u << 16));
            auto *bigger = static_cast<std::uint8_t *>(platform::heapReallocate(bytes_.get(), std::max<std::size_t>(grown, used + length)));
            // No more memory: the records not read ahead are read where the walk reaches them.
            if (bigger == nullptr) break;
            (void)bytes_.release();
            bytes_.reset(bigger);
            capacity = std::max<std::size_t>(grown, used + length);
        }
        std::uint8_t *to = bytes_.get() + used;
        to[0] = mark;
        to[1] = sizeClass;
        for (std::size_t done = sizeof(file::ValueRecordHead); done < length;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length - done, chunk));
            const std::uint8_t *from = nullptr;
            if (window != nullptr) {
                from = window->bytesAt(jumps[i].position + static_cast<std::uint32_t>(done), piece);
                status = window->failure();
            } else {
                from = fsbuf::take(source, piece, status);
            }
            if (from == nullptr) return status;
            std::memcpy(to + done, from, piece);
            done += piece;
        }
        stashed_[count_++] = {jumps[i].ordinal, static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(length)};
        used += length;
    }
    std::sort(&stashed_[0], &stashed_[0] + count_, [](const Stashed &a, const Stashed &b) { return a.ordinal < b.ordinal; });
    return STASIS_OK;
}

std::span<const std::uint8_t> OutOfOrderValues::next(std::uint32_t ordinal) {
    if (cursor_ >= count_ || stashed_[cursor_].ordinal != ordinal) return {};
    const Stashed &s = stashed_[cursor_++];
    // The records lie in the source's order and are asked for in the walk's, a jump through
    // megabytes each time: the head of one a few asks ahead is fetched meanwhile.
    constexpr std::size_t kFetchAhead = 8;
    if (cursor_ + kFetchAhead < count_) __builtin_prefetch(bytes_.get() + stashed_[cursor_ + kFetchAhead].offset);
    if (s.length != kCheckedWhenAsked) return {bytes_.get() + s.offset, s.length};
    // A record of the stretch: one cut off by the file's end or the stretch's, or not a value
    // record, is left to the copy, which reads it or reports it in its order.
    if (std::uint64_t{s.offset} + sizeof(file::ValueRecordHead) > stretchBytes_) return {};
    const std::uint8_t *head = bytes_.get() + s.offset;
    const std::uint8_t mark = head[offsetof(file::ValueRecordHead, mark)];
    const std::uint8_t sizeClass = head[offsetof(file::ValueRecordHead, sizeClass)];
    if (mark != file::kValueRecordMark || sizeClass == 0 || sizeClass >= host::ruffCount()) return {};
    const std::uint32_t bound = host::ruffBound(sizeClass);
    const std::uint64_t length = sizeof(file::ValueRecordHead) + std::uint64_t{bound} + (bound & 1u);
    if (s.offset + length > stretchBytes_) return {};
    return {head, static_cast<std::size_t>(length)};
}

}  // namespace stasis::maint
