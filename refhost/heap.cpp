#include "refhost/heap.h"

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

    const std::uintptr_t header = alignUp(cursor_ + kGap, 8);
    const std::uintptr_t body = header + headerBytes;
    if (body + bodyBytes > limit_) throw std::bad_alloc();

    auto *h = reinterpret_cast<std::uint8_t *>(header);
    REFHOST_UNPOISON(h, headerBytes + bodyBytes);
    std::memset(h, 0, headerBytes + bodyBytes);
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

    cursor_ = body + bodyBytes;
    return static_cast<HostWord>(body);
}

void HostHeap::reset() {
    REFHOST_POISON(reinterpret_cast<void *>(base_), limit_ - base_);
    cursor_ = base_;
}

bool HostHeap::contains(HostWord object) const {
    return object >= base_ && object < cursor_;
}

}  // namespace refhost
