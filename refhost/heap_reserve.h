// The address range under the reference host's heap. Every host object's address must be a host
// word, so on a 64-bit machine the range lies below 4 GiB. The range is reserved once, as address
// space only; the heap commits pages as it grows and gives pages back when large parts of it are
// free. Each system does this with its own virtual-memory calls (heap_reserve_posix.cpp,
// heap_reserve_win32.cpp).
#pragma once

#include <cstddef>

namespace refhost {

struct ReservedRange {
    void *base = nullptr;
    std::size_t bytes = 0;
};

// Reserves the largest range below 4 GiB of at most `most` bytes, trying halves down to `least`
// bytes. Nothing in it is committed yet. {nullptr, 0} when not even `least` bytes are free.
ReservedRange reserveHeapRange(std::size_t most, std::size_t least);
// Makes `bytes` at `at` (whole pages of a reserved range) readable and writable. Pages never
// committed before, or given back since, read as zero. False when the system has no memory left.
bool commitHeapPages(void *at, std::size_t bytes);
// Gives the memory behind `bytes` at `at` (whole committed pages) back to the system; their
// contents are lost, and they are committed again before they are touched.
void giveBackHeapPages(void *at, std::size_t bytes);
// Hands back a range that reserveHeapRange returned.
void releaseHeapRange(ReservedRange range);
// The granularity of commitHeapPages and giveBackHeapPages.
std::size_t heapPageBytes();

}  // namespace refhost
