#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "refhost/heap_reserve.h"

namespace refhost {

// MAP_32BIT only offers 1 to 2 GiB (where the library's chunk memory goes), so try fixed windows
// below 2 GiB first (AddressSanitizer keeps 2 GiB and up for its shadow), then above it.
void *reserveHeapRange(std::size_t bytes) {
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if UINTPTR_MAX > 0xFFFFFFFFu
    constexpr std::array<std::uintptr_t, 6> kHints = {0x10000000, 0x20000000, 0x30000000,
                                                      0x90000000, 0xA0000000, 0xC0000000};
    for (std::uintptr_t hint : kHints) {
        if (hint + bytes > (std::uintptr_t{1} << 32)) continue;
        void *p = mmap(reinterpret_cast<void *>(hint), bytes, PROT_READ | PROT_WRITE,
                       kFlags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != MAP_FAILED) return p;
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kFlags | MAP_32BIT, -1, 0);
#else
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kFlags, -1, 0);
#endif
    if (p == MAP_FAILED) throw std::runtime_error("refhost: cannot reserve the host heap below 4 GiB");
    return p;
}

void releaseHeapRange(void *base, std::size_t bytes) { munmap(base, bytes); }

}  // namespace refhost
