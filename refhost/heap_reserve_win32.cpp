#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "refhost/heap_reserve.h"

namespace refhost {

// VirtualAlloc takes an address as a wish: at a hint whose range is free it reserves exactly
// there, otherwise it fails. On 64-bit Windows the system places its own DLLs and the process's
// heaps high or low depending on the version, so the hints walk the space below 4 GiB in 256 MiB
// steps, from 256 MiB up, until a range is free. The whole range is committed at once: Windows
// hands out committed pages zero-filled and only backs them when they are touched.
void *reserveHeapRange(std::size_t bytes) {
#if UINTPTR_MAX > 0xFFFFFFFFu
    constexpr std::uintptr_t kStep = std::uintptr_t{1} << 28;
    constexpr std::uintptr_t kEnd = std::uintptr_t{1} << 32;
    for (std::uintptr_t hint = kStep; hint + bytes <= kEnd; hint += kStep) {
        void *p = ::VirtualAlloc(reinterpret_cast<void *>(hint), bytes, MEM_RESERVE | MEM_COMMIT,
                                 PAGE_READWRITE);
        if (p != nullptr) return p;
    }
#else
    void *p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p != nullptr) return p;
#endif
    throw std::runtime_error("refhost: cannot reserve the host heap below 4 GiB");
}

void releaseHeapRange(void *base, std::size_t) { ::VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace refhost
