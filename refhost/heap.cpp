#include "refhost/heap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "refhost/heap_reserve.h"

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
constexpr std::uintptr_t kGap = 16;  // poisoned bytes between two objects, at least

constexpr std::uintptr_t alignUp(std::uintptr_t v, std::uintptr_t a) { return (v + a - 1) & ~(a - 1); }

}  // namespace

HostHeap::HostHeap(std::size_t capacityBytes) {
    base_ = reinterpret_cast<std::uintptr_t>(reserveHeapRange(capacityBytes));
    cursor_ = base_;
    limit_ = base_ + capacityBytes;
    REFHOST_POISON(reinterpret_cast<void *>(base_), capacityBytes);
}

HostHeap::~HostHeap() {
    REFHOST_UNPOISON(reinterpret_cast<void *>(base_), limit_ - base_);
    releaseHeapRange(reinterpret_cast<void *>(base_), limit_ - base_);
}

HostWord HostHeap::allocate(HostWord classWord, ObjectFormat format, std::uint32_t size,
                            bool countsExtraByte, bool forceLongForm) {
    const bool bytes = format == ObjectFormat::bytes;
    const bool extra = bytes && countsExtraByte;
    const std::uint64_t sizeField = std::uint64_t{size} + (extra ? 1 : 0);
    if (sizeField > 0xFFFFFFFFu) throw std::length_error("refhost: object too large");
    const bool longForm = forceLongForm || sizeField > 0xFF;
    const std::uintptr_t headerBytes = longForm ? 12 : 8;
    const std::uintptr_t bodyBytes = bytes ? static_cast<std::uintptr_t>(sizeField) : std::uintptr_t{size} * 4;

    std::uintptr_t header = 0;
    auto kept = released_.find(alignUp(headerBytes + bodyBytes, 8));
    if (kept != released_.end() && !kept->second.empty()) {
        header = kept->second.back();
        kept->second.pop_back();
    } else {
        header = alignUp(cursor_ + kGap, 8);
        if (header + headerBytes + bodyBytes > limit_) throw std::bad_alloc();
        cursor_ = header + headerBytes + bodyBytes;
    }
    const std::uintptr_t body = header + headerBytes;

    auto *h = reinterpret_cast<std::uint8_t *>(header);
    REFHOST_UNPOISON(h, headerBytes + bodyBytes);
    // Memory past every address handed out so far comes zeroed from the system: only what an
    // earlier object (released, or freed by a reset) held is cleared, and a large byte object
    // that its creator fills at once is not written twice.
    const std::uintptr_t end = header + headerBytes + bodyBytes;
    if (header < everHandedOut_) std::memset(h, 0, std::min(end, everHandedOut_) - header);
    everHandedOut_ = std::max(everHandedOut_, end);
    auto *b = reinterpret_cast<std::uint8_t *>(body);
    std::uint8_t flags = static_cast<std::uint8_t>((bytes ? kFlagByteObject : 0) |
                                                   (extra ? kFlagExtraByte : 0) |
                                                   (longForm ? kFlagLongSize : 0));
    if (longForm) {
        const auto field = static_cast<std::uint32_t>(sizeField);
        std::memcpy(b - 12, &field, 4);
    } else {
        b[-8] = static_cast<std::uint8_t>(sizeField);
    }
    b[-5] = flags;
    std::memcpy(b - 4, &classWord, 4);

    return static_cast<HostWord>(body);
}

void HostHeap::release(HostWord object) {
    const auto *b = reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(object));
    const std::uint8_t flags = b[-5];
    const bool longForm = (flags & kFlagLongSize) != 0;
    std::uint32_t sizeField = b[-8];
    if (longForm) std::memcpy(&sizeField, b - 12, 4);
    const std::uintptr_t headerBytes = longForm ? 12 : 8;
    const std::uintptr_t bodyBytes = (flags & kFlagByteObject) != 0 ? sizeField : std::uintptr_t{sizeField} * 4;
    const std::uintptr_t header = static_cast<std::uintptr_t>(object) - headerBytes;
    REFHOST_POISON(reinterpret_cast<void *>(header), headerBytes + bodyBytes);
    released_[alignUp(headerBytes + bodyBytes, 8)].push_back(header);
}

void HostHeap::reset() {
    REFHOST_POISON(reinterpret_cast<void *>(base_), limit_ - base_);
    cursor_ = base_;
    released_.clear();
}

bool HostHeap::contains(HostWord object) const {
    return object >= base_ && object < cursor_;
}

}  // namespace refhost
