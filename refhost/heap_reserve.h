// The address range under the reference host's heap. Every host object's address must be a host
// word, so on a 64-bit machine the range lies below 4 GiB; each system reserves it with its own
// virtual-memory calls (heap_reserve_posix.cpp, heap_reserve_win32.cpp).
#pragma once

#include <cstddef>

namespace refhost {

// Reserves `bytes` of readable and writable, zero-filled memory below 4 GiB; throws
// std::runtime_error when no such range is free.
void *reserveHeapRange(std::size_t bytes);
// Hands back a range that reserveHeapRange returned.
void releaseHeapRange(void *base, std::size_t bytes);

}  // namespace refhost
