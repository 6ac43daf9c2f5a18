#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "refhost/heap_reserve.h"

namespace refhost {

namespace {

// Reserves address space only: no access, no memory charged until pages are committed.
void *reserveAt(std::uintptr_t hint, std::size_t bytes, int extraFlags) {
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *p = mmap(reinterpret_cast<void *>(hint), bytes, PROT_NONE, kFlags | extraFlags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void *reserveBelow4GiB(std::size_t bytes) {
#if UINTPTR_MAX > 0xFFFFFFFFu
    // 1 to 2 GiB is left to MAP_32BIT, where the library maps its chunk memory. The heap tries
    // 2 to 4 GiB first, then 256 MiB to 1 GiB (under AddressSanitizer 2 GiB and up hold its
    // shadow, and those tries fail on their own), at hints 256 MiB apart.
    struct Window {
        std::uintptr_t from, to;
    };
    constexpr std::uintptr_t kStep = std::uintptr_t{1} << 28;
    constexpr Window kWindows[] = {{std::uintptr_t{2} << 30, std::uintptr_t{1} << 32},
                                   {kStep, std::uintptr_t{1} << 30}};
    for (const Window &window : kWindows)
        for (std::uintptr_t hint = window.from; hint + bytes <= window.to; hint += kStep)
            if (void *p = reserveAt(hint, bytes, MAP_FIXED_NOREPLACE)) {
                // A kernel that does not know MAP_FIXED_NOREPLACE takes the hint as a wish.
                if (reinterpret_cast<std::uintptr_t>(p) == hint) return p;
                munmap(p, bytes);
            }
    return nullptr;
#else
    return reserveAt(0, bytes, 0);
#endif
}

}  // namespace

ReservedRange reserveHeapRange(std::size_t most, std::size_t least) {
    const std::size_t page = heapPageBytes();
    for (std::size_t bytes = (most + page - 1) / page * page; bytes >= least && bytes >= page;
         bytes = bytes / 2 / page * page) {
        if (void *p = reserveBelow4GiB(bytes)) return {p, bytes};
    }
    return {};
}

bool commitHeapPages(void *at, std::size_t bytes) { return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

// The pages stay mapped and read as zero when next touched; only their memory goes.
void giveBackHeapPages(void *at, std::size_t bytes) { madvise(at, bytes, MADV_DONTNEED); }

void releaseHeapRange(ReservedRange range) {
    if (range.base != nullptr) munmap(range.base, range.bytes);
}

std::size_t heapPageBytes() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace refhost
