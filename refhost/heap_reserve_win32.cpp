#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "refhost/heap_reserve.h"

namespace refhost {

namespace {

void *reserveBelow4GiB(std::size_t bytes) {
#if UINTPTR_MAX > 0xFFFFFFFFu
    // VirtualAlloc takes an address as a wish: at a hint whose range is free it reserves exactly
    // there, otherwise it fails. On 64-bit Windows the system places its own DLLs and the
    // process's heaps high or low depending on the version, so the hints walk the space below
    // 4 GiB in 256 MiB steps, from 256 MiB up, until a range is free.
    constexpr std::uintptr_t kStep = std::uintptr_t{1} << 28;
    constexpr std::uint64_t kEnd = std::uint64_t{1} << 32;
    for (std::uintptr_t hint = kStep; hint + bytes <= kEnd; hint += kStep)
        if (void *p = ::VirtualAlloc(reinterpret_cast<void *>(hint), bytes, MEM_RESERVE, PAGE_NOACCESS)) return p;
    return nullptr;
#else
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
#endif
}

}  // namespace

ReservedRange reserveHeapRange(std::size_t most, std::size_t least) {
    // Reservations start on the system's allocation granularity (64 KiB) and span whole pages.
    const std::size_t page = heapPageBytes();
    for (std::size_t bytes = (most + page - 1) / page * page; bytes >= least && bytes >= page;
         bytes = bytes / 2 / page * page) {
        if (void *p = reserveBelow4GiB(bytes)) return {p, bytes};
    }
    return {};
}

// Committed pages are zero-filled when first touched; the system charges them against the commit
// limit from now on, and a commit beyond it fails.
bool commitHeapPages(void *at, std::size_t bytes) {
    return ::VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void giveBackHeapPages(void *at, std::size_t bytes) { ::VirtualFree(at, bytes, MEM_DECOMMIT); }

void releaseHeapRange(ReservedRange range) {
    if (range.base != nullptr) ::VirtualFree(range.base, 0, MEM_RELEASE);
}

std::size_t heapPageBytes() {
    static const std::size_t page = [] {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return page;
}

}  // namespace refhost
