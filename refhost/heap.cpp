#include "refhost/heap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define REFHOST_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define REFHOST_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define REFHOST_POISON(addr, size) ((void)(addr), (void)(size))
#define REFHOST_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace refhost {

namespace {

constexpr std::uint8_t kFlagByteObject = 0x10;
constexpr std::uint8_t kFlagExtraByte = 0x20;
constexpr std::uint8_t kFlagLongSize = 0x80;
// Poisoned bytes in front of every object under AddressSanitizer, so that an access that runs
// off the end of one object lands in poison before the next one's header. Without the sanitizer
// nothing would catch it, and objects lie back to back.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uintptr_t kGap = 16;
#else
constexpr std::uintptr_t kGap = 0;
#endif
// The end of the heap is committed this much ahead of the last object, and given back once more
// than twice this much lies unused behind it.
constexpr std::uintptr_t kCommitStep = std::uintptr_t{1} << 20;
// A free place this large gives the whole pages inside it back to the system.
constexpr std::uintptr_t kGiveBackBytes = std::uintptr_t{256} << 10;
// The range is reserved at this size or the limit asked for, whichever is less, when the address
// space has no larger range free.
constexpr std::size_t kLeastRange = std::size_t{64} << 20;

constexpr std::uintptr_t alignUp(std::uintptr_t v, std::uintptr_t a) { return (v + a - 1) & ~(a - 1); }
constexpr std::uintptr_t alignDown(std::uintptr_t v, std::uintptr_t a) { return v & ~(a - 1); }

void *addressOf(std::uintptr_t a) { return reinterpret_cast<void *>(a); }

struct Footprint {
    std::uintptr_t headerBytes;
    std::uintptr_t bodyBytes;
    // The object's place: the gap in front, header, body, up to the next multiple of 8.
    std::uintptr_t placeBytes() const { return alignUp(kGap + headerBytes + bodyBytes, 8); }
};

}  // namespace

HostHeap::HostHeap(std::size_t limitBytes) {
    range_ = reserveHeapRange(limitBytes, std::min(limitBytes, kLeastRange));
    if (range_.base == nullptr) throw HeapExhausted();
    base_ = reinterpret_cast<std::uintptr_t>(range_.base);
    cursor_ = base_;
    committedEnd_ = base_;
    touchedEnd_ = base_;
    limit_ = base_ + range_.bytes;
}

HostHeap::~HostHeap() {
    // Another mapping may take the range later: its shadow must not stay poisoned.
    REFHOST_UNPOISON(addressOf(base_), touchedEnd_ - base_);
    releaseHeapRange(range_);
}

HostWord HostHeap::allocate(HostWord classWord, ObjectFormat format, std::uint32_t size, bool countsExtraByte,
                            bool forceLongForm) {
    const bool extra = format == ObjectFormat::bytes && countsExtraByte;
    if (std::uint64_t{size} + (extra ? 1 : 0) > 0xFFFFFFFFu) throw std::length_error("refhost: object too large");
    const HostWord object = tryAllocate(classWord, format, size, countsExtraByte, forceLongForm);
    if (object == 0) throw HeapExhausted();
    return object;
}

HostWord HostHeap::tryAllocate(HostWord classWord, ObjectFormat format, std::uint32_t size, bool countsExtraByte,
                               bool forceLongForm) noexcept {
    const bool bytes = format == ObjectFormat::bytes;
    const bool extra = bytes && countsExtraByte;
    const std::uint64_t sizeField = std::uint64_t{size} + (extra ? 1 : 0);
    if (sizeField > 0xFFFFFFFFu) return 0;
    const bool longForm = forceLongForm || sizeField > 0xFF;
    const std::uint64_t body64 = bytes ? sizeField : std::uint64_t{size} * 4;
    // A body that the range could never hold (and, on a 32-bit system, one past the address space).
    if (body64 > range_.bytes) return 0;
    const Footprint footprint{longForm ? 12u : 8u, static_cast<std::uintptr_t>(body64)};
    const std::uintptr_t placeBytes = footprint.placeBytes();

    std::uintptr_t place = 0;
    try {
        place = takeFreePlace(placeBytes);
        if (place == 0) place = takeFromEnd(placeBytes);
    } catch (const std::bad_alloc &) {
        // The free-place index itself found no memory.
        return 0;
    }
    if (place == 0) return 0;
    liveBytes_ += placeBytes;

    const std::uintptr_t header = place + kGap;
    const std::uintptr_t objectBytes = footprint.headerBytes + footprint.bodyBytes;
    auto *h = reinterpret_cast<std::uint8_t *>(header);
    REFHOST_UNPOISON(h, objectBytes);
    std::memset(h, 0, objectBytes);
    auto *b = h + footprint.headerBytes;
    const auto flags = static_cast<std::uint8_t>((bytes ? kFlagByteObject : 0) | (extra ? kFlagExtraByte : 0) |
                                                 (longForm ? kFlagLongSize : 0));
    if (longForm) {
        const auto field = static_cast<std::uint32_t>(sizeField);
        std::memcpy(b - 12, &field, 4);
    } else {
        b[-8] = static_cast<std::uint8_t>(sizeField);
    }
    b[-5] = flags;
    std::memcpy(b - 4, &classWord, 4);
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(b));
}

std::uintptr_t HostHeap::takeFreePlace(std::uintptr_t bytes) {
    // The smallest free place that holds the object, the lowest of those that are as small.
    const auto fit = freeBySize_.lower_bound({bytes, 0});
    if (fit == freeBySize_.end()) return 0;
    const std::uintptr_t start = fit->second;
    const auto place = freeByAddress_.find(start);
    const FreePlace taken = place->second;
    removeFreePlace(place);
    if (taken.givenBack) {
        // Pages given back inside the place are committed again for the part handed out.
        const std::uintptr_t page = heapPageBytes();
        const std::uintptr_t from = alignDown(start, page);
        if (!commitHeapPages(addressOf(from), alignUp(start + bytes, page) - from)) {
            addFreePlace(start, taken.bytes);
            return 0;
        }
    }
    if (taken.bytes > bytes) {
        // The rest stays free; its pages that were given back are still out.
        freeByAddress_[start + bytes] = {taken.bytes - bytes, taken.givenBack};
        freeBySize_.insert({taken.bytes - bytes, start + bytes});
    }
    return start;
}

std::uintptr_t HostHeap::takeFromEnd(std::uintptr_t bytes) {
    const std::uintptr_t start = cursor_;
    if (bytes > limit_ - start) return 0;
    const std::uintptr_t end = start + bytes;
    if (end > committedEnd_) {
        // Committed a step ahead, so that a run of small objects commits once per step; when the
        // system refuses the step, just the pages the object needs.
        const std::uintptr_t page = heapPageBytes();
        std::uintptr_t newEnd = std::min(limit_, alignUp(end, kCommitStep));
        if (!commitHeapPages(addressOf(committedEnd_), newEnd - committedEnd_)) {
            newEnd = alignUp(end, page);
            if (!commitHeapPages(addressOf(committedEnd_), newEnd - committedEnd_)) return 0;
        }
        committedEnd_ = newEnd;
        if (newEnd > touchedEnd_) {
            // Everything past the last object is poisoned; pages given back keep their poison.
            REFHOST_POISON(addressOf(touchedEnd_), newEnd - touchedEnd_);
            touchedEnd_ = newEnd;
        }
    }
    cursor_ = end;
    return start;
}

void HostHeap::release(HostWord object) {
    const auto *b = reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(object));
    const std::uint8_t flags = b[-5];
    const bool longForm = (flags & kFlagLongSize) != 0;
    std::uint32_t sizeField = b[-8];
    if (longForm) std::memcpy(&sizeField, b - 12, 4);
    const Footprint footprint{longForm ? 12u : 8u, (flags & kFlagByteObject) != 0
                                                       ? std::uintptr_t{sizeField}
                                                       : std::uintptr_t{sizeField} * 4};
    const std::uintptr_t start = static_cast<std::uintptr_t>(object) - footprint.headerBytes - kGap;
    const std::uintptr_t placeBytes = footprint.placeBytes();
    REFHOST_POISON(addressOf(start), placeBytes);
    liveBytes_ -= placeBytes;
    addFreePlace(start, placeBytes);
}

void HostHeap::addFreePlace(std::uintptr_t start, std::uintptr_t bytes) {
    FreePlace joined{bytes, false};
    // Joined with the free places right before and right after it.
    auto next = freeByAddress_.lower_bound(start);
    if (next != freeByAddress_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second.bytes == start) {
            start = previous->first;
            joined.bytes += previous->second.bytes;
            joined.givenBack = previous->second.givenBack;
            removeFreePlace(previous);
        }
    }
    if (next != freeByAddress_.end() && start + joined.bytes == next->first) {
        joined.bytes += next->second.bytes;
        joined.givenBack = joined.givenBack || next->second.givenBack;
        removeFreePlace(next);
    }
    if (start + joined.bytes == cursor_) {
        // The place ends the heap: the end moves back over it.
        cursor_ = start;
        const std::uintptr_t endPage = alignUp(start, heapPageBytes());
        if (joined.givenBack && committedEnd_ > endPage) {
            // Some pages behind the end went back already: all of them go, and the end commits
            // them again as the heap grows over them.
            giveBackHeapPages(addressOf(endPage), committedEnd_ - endPage);
            committedEnd_ = endPage;
        }
        giveBackEnd();
        return;
    }
    if (joined.bytes >= kGiveBackBytes) giveBackInside(start, joined);
    freeByAddress_[start] = joined;
    freeBySize_.insert({joined.bytes, start});
}

void HostHeap::removeFreePlace(std::map<std::uintptr_t, FreePlace>::iterator place) {
    freeBySize_.erase({place->second.bytes, place->first});
    freeByAddress_.erase(place);
}

void HostHeap::giveBackInside(std::uintptr_t start, FreePlace &place) {
    // Only whole pages: the pages at either end may hold the neighbours' headers and bodies.
    const std::uintptr_t page = heapPageBytes();
    const std::uintptr_t from = alignUp(start, page);
    const std::uintptr_t to = alignDown(start + place.bytes, page);
    if (to <= from) return;
    giveBackHeapPages(addressOf(from), to - from);
    place.givenBack = true;
}

void HostHeap::giveBackEnd() {
    // Pages past the end are given back once more than two steps of them lie unused; one step
    // stays committed, so that a heap that shrinks and grows by a little does not pay each time.
    const std::uintptr_t keep = std::min(limit_, alignUp(cursor_, heapPageBytes()) + kCommitStep);
    if (committedEnd_ > keep + kCommitStep) {
        giveBackHeapPages(addressOf(keep), committedEnd_ - keep);
        committedEnd_ = keep;
    }
}

void HostHeap::reset() {
    REFHOST_POISON(addressOf(base_), touchedEnd_ - base_);
    if (committedEnd_ > base_) giveBackHeapPages(addressOf(base_), committedEnd_ - base_);
    cursor_ = base_;
    committedEnd_ = base_;
    liveBytes_ = 0;
    freeByAddress_.clear();
    freeBySize_.clear();
}

bool HostHeap::contains(HostWord object) const { return object >= base_ && object < cursor_; }

}  // namespace refhost
