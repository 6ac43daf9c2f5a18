// Heap blocks and chunk memory, with the live counts that tests use to find leaks (chunks are
// mapped memory that LeakSanitizer never sees) and the injected allocation failures that let
// tests reach the out-of-memory paths.
//
// Heap blocks come from malloc on every system: the library frees each one before the call that
// took it returns, so nothing else ever owns them.
//
// Freed chunks are kept for reuse. A freeze buffer chains and frees its chunks over and over;
// fresh memory costs a mapping and a page fault per page on every use, while a kept chunk costs
// one clearing pass over the bytes its last user touched (a freeze buffer that spills a few bytes
// into a 32000-byte chunk clears those few, not the whole chunk). Under AddressSanitizer a kept chunk is poisoned, so a use after its free is
// still caught.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define STASIS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STASIS_ASAN 1
#endif
#endif
#if defined(STASIS_ASAN)
#include <sanitizer/asan_interface.h>
#define STASIS_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define STASIS_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define STASIS_POISON(addr, size) ((void)(addr), (void)(size))
#define STASIS_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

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

// Kept chunks: at most 4096, about 128 MiB of freeze-buffer chunks, enough for a buffer of that
// size to be refilled without fresh memory. The library is called from one thread at a time.
struct KeptChunk {
    std::uint32_t handle;
    std::uint32_t bytes;    // usable bytes
    std::uint32_t touched;  // bytes from the start that may be non-zero; the rest are zero
};
constexpr std::size_t kMaxKeptChunks = 4096;
// A kept chunk serves a request of up to this many bytes less than it holds.
constexpr std::uint32_t kReuseSlack = 4096;
std::array<KeptChunk, kMaxKeptChunks> keptChunks{};
std::size_t keptCount = 0;

// A kept chunk that fits `bytes`, cleared and taken out of the cache; {0, nullptr} when none.
Chunk reuseChunk(std::uint32_t bytes) {
    for (std::size_t i = keptCount; i-- > 0;) {
        const KeptChunk kept = keptChunks[i];
        if (kept.bytes < bytes || kept.bytes - bytes > kReuseSlack) continue;
        keptChunks[i] = keptChunks[--keptCount];
        void *address = chunkAddress(kept.handle);
        STASIS_UNPOISON(address, kept.bytes);
        std::memset(address, 0, kept.touched);
        return {kept.handle, address};
    }
    return {0, nullptr};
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
    Chunk chunk = reuseChunk(bytes);
    if (chunk.handle == 0) chunk = backend::mapChunk(bytes);
    if (chunk.handle != 0) liveChunks.fetch_add(1, std::memory_order_relaxed);
    return chunk;
}

void chunkFree(std::uint32_t handle, std::uint32_t touched) {
    if (handle == 0) return;
    liveChunks.fetch_sub(1, std::memory_order_relaxed);
    if (keptCount == kMaxKeptChunks) {
        backend::unmapChunk(handle);
        return;
    }
    const std::uint32_t bytes = backend::chunkBytes(handle);
    STASIS_POISON(chunkAddress(handle), bytes);
    keptChunks[keptCount++] = {handle, bytes, std::min(touched, bytes)};
}

void releaseCachedChunks() {
    while (keptCount > 0) {
        const KeptChunk kept = keptChunks[--keptCount];
        STASIS_UNPOISON(chunkAddress(kept.handle), kept.bytes);
        backend::unmapChunk(kept.handle);
    }
}

std::int64_t cachedChunkCount() { return static_cast<std::int64_t>(keptCount); }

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
