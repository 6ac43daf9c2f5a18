// Heap blocks and chunk memory, with the live counts that tests use to find leaks (chunks are
// mapped memory that LeakSanitizer never sees) and the injected allocation failures that let
// tests reach the out-of-memory paths.
//
// Heap blocks come from malloc on every system: the library frees each one before the call that
// took it returns, so nothing else ever owns them.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/platform.h"

namespace stasis::platform {

namespace {

std::atomic<std::int64_t> liveChunks{0};
std::atomic<std::int64_t> liveHeapBlocks{0};

// Allocation calls counted since the last failAllocationsFrom(); calls numbered `failFrom` and
// later fail. 0 means no failures are injected.
std::atomic<std::uint64_t> allocationCalls{0};
std::atomic<std::uint64_t> failFrom{0};

// Counts one allocation call and tells whether it may go ahead.
bool admitAllocation() {
    const std::uint64_t first = failFrom.load(std::memory_order_relaxed);
    const std::uint64_t number = allocationCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    return first == 0 || number < first;
}

// malloc(0) may return null, which callers would read as failure: ask for at least one byte.
std::size_t atLeastOneByte(std::size_t bytes) { return std::max<std::size_t>(bytes, 1); }

}  // namespace

void failAllocationsFrom(std::uint64_t n) {
    allocationCalls.store(0, std::memory_order_relaxed);
    failFrom.store(n, std::memory_order_relaxed);
}

Chunk chunkAllocate(std::uint32_t bytes) {
    if (!admitAllocation()) return {0, nullptr};
    const Chunk chunk = backend::mapChunk(bytes);
    if (chunk.handle != 0) liveChunks.fetch_add(1, std::memory_order_relaxed);
    return chunk;
}

void chunkFree(std::uint32_t handle) {
    if (handle == 0) return;
    backend::unmapChunk(handle);
    liveChunks.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t liveChunkCount() { return liveChunks.load(std::memory_order_relaxed); }

void *heapAllocate(std::size_t bytes) {
    if (!admitAllocation()) return nullptr;
    void *block = std::malloc(atLeastOneByte(bytes));
    if (block != nullptr) liveHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *heapAllocateZeroed(std::size_t bytes) {
    if (!admitAllocation()) return nullptr;
    void *block = std::calloc(1, atLeastOneByte(bytes));
    if (block != nullptr) liveHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// Like realloc, except that 0 bytes keeps a one-byte block instead of freeing it, so that a
// null result always means failure with the old block still valid and still counted.
void *heapReallocate(void *block, std::size_t bytes) {
    if (!admitAllocation()) return nullptr;
    void *moved = std::realloc(block, atLeastOneByte(bytes));
    if (moved != nullptr && block == nullptr) {
        liveHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return moved;
}

void heapFree(void *block) {
    if (block == nullptr) return;
    std::free(block);
    liveHeapBlocks.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t liveHeapBlockCount() { return liveHeapBlocks.load(std::memory_order_relaxed); }

}  // namespace stasis::platform
