// Chunk memory below 4 GiB, heap blocks, their live counts, and injected allocation failures.
#include <cstring>

#include "platform_test_file.h"

namespace stasis::platform::test {
namespace {

using MemoryTest = PlatformTest;

// Returns true when bytes is 0, since the loop never runs; the zero-size chunk case depends on
// that.
bool allZero(const void *block, std::size_t bytes) {
    const auto *p = static_cast<const unsigned char *>(block);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// The parameter is the chunk size in bytes.
class ChunkSizeTest : public PlatformTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ChunkSizeTest, IsZeroFilledAlignedAndAddressableIn32Bits) {
    const std::uint32_t bytes = GetParam();
    const std::int64_t liveBefore = liveChunkCount();

    // A handle of 0 means the allocation failed; the address is then null, as the failure tests
    // check.
    const Chunk chunk = chunkAllocate(bytes);
    ASSERT_NE(chunk.handle, 0u);
    ASSERT_NE(chunk.address, nullptr);
    EXPECT_EQ(chunkAddress(chunk.handle), chunk.address);
    const auto first = reinterpret_cast<std::uintptr_t>(chunk.address);
    EXPECT_EQ(first % 8, 0u);
    // The sum is taken in 64 bits so it cannot wrap: for example, a start of 0xFFFFF000 with 4097
    // bytes gives 0x100001001, past 2^32, and the check fails.
    EXPECT_LE(std::uint64_t{first} + bytes, std::uint64_t{1} << 32);
    EXPECT_TRUE(allZero(chunk.address, bytes));
    // Even the zero-byte case gets a nonzero handle and counts as one live chunk.
    EXPECT_EQ(liveChunkCount(), liveBefore + 1);

    // Every byte is usable.
    std::memset(chunk.address, 0xA5, bytes);
    chunkFree(chunk.handle);
    EXPECT_EQ(liveChunkCount(), liveBefore);
}

// Sizes run from zero and a few bytes, through either side of a 4096-byte boundary, to 1 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSizeTest,
                         ::testing::Values(0u, 1u, 7u, 4096u, 4097u, 1u << 20));

TEST_F(MemoryTest, ChunksAreDistinctAndCountedUntilFreed) {
    const std::int64_t liveBefore = liveChunkCount();
    const Chunk a = chunkAllocate(64);
    const Chunk b = chunkAllocate(64);
    ASSERT_NE(a.handle, 0u);
    ASSERT_NE(b.handle, 0u);
    EXPECT_NE(a.handle, b.handle);
    EXPECT_EQ(liveChunkCount(), liveBefore + 2);

    std::memset(a.address, 1, 64);
    // b is still all zero after a is filled, so the two 64-byte chunks do not overlap.
    EXPECT_TRUE(allZero(b.address, 64)) << "writing one chunk must not touch another";

    chunkFree(a.handle);
    chunkFree(0);  // "no chunk": ignored and not counted
    EXPECT_EQ(liveChunkCount(), liveBefore + 1);
    chunkFree(b.handle);
    EXPECT_EQ(liveChunkCount(), liveBefore);
}

TEST_F(MemoryTest, FreedChunksAreKeptAndHandedOutAgainCleared) {
    // Emptying the cache first makes cachedChunkCount start at 0, so the one kept chunk below is
    // the one this test freed.
    releaseCachedChunks();
    const std::int64_t liveBefore = liveChunkCount();
    const Chunk first = chunkAllocate(32000);
    ASSERT_NE(first.handle, 0u);
    std::memset(first.address, 0x5A, 32000);
    chunkFree(first.handle);
    // A freed chunk stops counting as live even though the cache keeps it.
    EXPECT_EQ(liveChunkCount(), liveBefore);
    EXPECT_EQ(cachedChunkCount(), 1);

    // A much smaller request does not take the kept chunk; one of its size does, cleared.
    const Chunk small = chunkAllocate(64);
    EXPECT_NE(small.handle, first.handle);
    const Chunk again = chunkAllocate(32000);
    // The same handle comes back, and allZero over all 32000 bytes shows the 0x5A fill was
    // cleared.
    EXPECT_EQ(again.handle, first.handle);
    EXPECT_TRUE(allZero(again.address, 32000));
    EXPECT_EQ(cachedChunkCount(), 0);
    // Both small and again are live, hence two above the starting count.
    EXPECT_EQ(liveChunkCount(), liveBefore + 2);

    // Injected failures apply to kept chunks too.
    chunkFree(again.handle);
    failAllocationsFrom(1);
    // The chunk freed just above is in the cache, yet with failures on from the first call the
    // request gets handle 0 instead of reusing it.
    EXPECT_EQ(chunkAllocate(32000).handle, 0u);
    // Passing 0 turns injected failures off again.
    failAllocationsFrom(0);

    chunkFree(small.handle);
    releaseCachedChunks();
    EXPECT_EQ(cachedChunkCount(), 0);
    EXPECT_EQ(liveChunkCount(), liveBefore);
}

// A chunk freed with the count of bytes its user touched is cleared that far on reuse; the rest
// was never written and is zero still.
TEST_F(MemoryTest, AChunkFreedWithItsTouchedBytesComesBackZeroFilled) {
    releaseCachedChunks();
    // The touched counts run from none to the whole chunk, with 31999 one byte short of its size.
    for (const std::uint32_t touched : {0u, 1u, 22u, 4096u, 31999u, 32000u}) {
        const Chunk chunk = chunkAllocate(32000);
        ASSERT_NE(chunk.handle, 0u);
        ASSERT_TRUE(allZero(chunk.address, 32000)) << touched;
        std::memset(chunk.address, 0xC3, touched);
        chunkFree(chunk.handle, touched);
        const Chunk again = chunkAllocate(32000);
        EXPECT_EQ(again.handle, chunk.handle);
        EXPECT_TRUE(allZero(again.address, 32000)) << touched;
        // Freed with 0 touched because nothing was written since it came back cleared; the next
        // pass asserts that the chunk it gets is all zero.
        chunkFree(again.handle, 0);
    }
    releaseCachedChunks();
}

TEST_F(MemoryTest, HeapBlocksAreCountedUntilFreed) {
    const std::int64_t liveBefore = liveHeapBlockCount();

    void *plain = heapAllocate(16);
    auto *zeroed = static_cast<char *>(heapAllocateZeroed(32));
    void *empty = heapAllocate(0);  // a real block, so null always means failure
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(allZero(zeroed, 32));
    EXPECT_EQ(liveHeapBlockCount(), liveBefore + 3);

    std::memcpy(zeroed, "kept", 5);
    // heapReallocate may move the block, so its result replaces zeroed; the first bytes survive
    // the move.
    zeroed = static_cast<char *>(heapReallocate(zeroed, 4096));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_STREQ(zeroed, "kept");
    EXPECT_EQ(liveHeapBlockCount(), liveBefore + 3) << "moving a block does not add one";

    void *fresh = heapReallocate(nullptr, 8);  // from nothing, like heapAllocate
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(liveHeapBlockCount(), liveBefore + 4);

    for (void *block : {plain, static_cast<void *>(zeroed), empty, fresh}) heapFree(block);
    // A null pointer is ignored and leaves the live count unchanged.
    heapFree(nullptr);
    EXPECT_EQ(liveHeapBlockCount(), liveBefore);
}

TEST_F(MemoryTest, AllocationsFailFromTheChosenCallOn) {
    const std::int64_t heapBefore = liveHeapBlockCount();
    const std::int64_t chunksBefore = liveChunkCount();

    // Every kind of allocation counts towards the same number.
    failAllocationsFrom(3);
    // With failures from call 3, the heap block and the chunk (calls 1 and 2) succeed, and
    // heapAllocateZeroed (call 3) and every later allocation fail.
    void *first = heapAllocate(8);
    const Chunk second = chunkAllocate(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second.handle, 0u);
    EXPECT_EQ(heapAllocateZeroed(8), nullptr);
    EXPECT_EQ(heapAllocate(8), nullptr);
    const Chunk failed = chunkAllocate(8);
    EXPECT_EQ(failed.handle, 0u);
    EXPECT_EQ(failed.address, nullptr);

    // A failed reallocation leaves the block where it was, still valid and still counted.
    std::memcpy(first, "abcdefg", 8);
    // A reallocation counts as an allocation, so it fails as well.
    EXPECT_EQ(heapReallocate(first, 1024), nullptr);
    EXPECT_STREQ(static_cast<char *>(first), "abcdefg");
    EXPECT_EQ(liveHeapBlockCount(), heapBefore + 1);
    EXPECT_EQ(liveChunkCount(), chunksBefore + 1);

    // Turning injection off makes the next allocation succeed.
    failAllocationsFrom(0);
    void *again = heapAllocate(8);
    EXPECT_NE(again, nullptr);

    heapFree(again);
    heapFree(first);
    chunkFree(second.handle);
    EXPECT_EQ(liveHeapBlockCount(), heapBefore);
    EXPECT_EQ(liveChunkCount(), chunksBefore);
}

TEST_F(MemoryTest, FailingFromTheFirstCallFailsEverything) {
    // Nothing turns injection off here; the TearDown in PlatformTest calls resetPlatformTestState
    // after the test.
    failAllocationsFrom(1);
    EXPECT_EQ(heapAllocate(1), nullptr);
    EXPECT_EQ(chunkAllocate(1).handle, 0u);
}

}  // namespace
}  // namespace stasis::platform::test
