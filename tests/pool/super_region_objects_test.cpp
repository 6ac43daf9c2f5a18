// Reading the current super-region, where the library's objects are needed: its live heap block
// count shows that no block is left behind, and its allocations are failed.
#include "platform/platform.h"
#include "super_region_fixture.h"

namespace stasis::test {
namespace {

using platform::liveHeapBlockCount;

// Blocks are freed through the platform layer, so that its live-block count stays true.
class SuperRegionTest : public SuperRegionReader {
protected:
    void freeBlock(void *block) override { platform::heapFree(block); }
};

struct DamageCase {
    const char *what;
    std::uint32_t position;  // 0: nothing patched
    std::uint32_t value;
    std::int32_t status;
};

TEST_F(SuperRegionTest, PrimaryIsCurrentWhenNothingIsRelocated) {
    createPool({.listCapacity = 8, .regionCount = 3, .marker = 0x5A});
    // The relocated word count means nothing while the relocation position is 0.
    patchLE32(path, kRelocatedWordsField, 0xFFFF);
    const auto before = liveHeapBlockCount();
    Bytes block;
    ASSERT_EQ(read(block, 32 + 4 * 8), 0);
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_EQ(wordAt(block, 8), 8u);
    EXPECT_EQ(wordAt(block, 12), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(wordAt(block, 32 + 4 * i), refhost::regionPosition(layout, i));
    EXPECT_EQ(wordAt(block, 32 + 4 * 3), 0u);
    EXPECT_EQ(liveHeapBlockCount(), before);
}

// Each size or count that the file gives is checked before it sizes a block or indexes one.
TEST_F(SuperRegionTest, DamagedSuperRegionYieldsStatusAndNoBlock) {
    const DamageCase cases[] = {
        // 4 x capacity + 32 wraps to 32 bytes in 32-bit arithmetic.
        {"capacity that wraps", kListCapacityField, 0x40000000u, STASIS_E_READ},
        {"capacity beyond the 64 KiB block", kListCapacityField, STASIS_POOL_MAX_LIST_CAPACITY + 1, STASIS_E_READ},
        {"capacity beyond the end of the file", kListCapacityField, STASIS_POOL_MAX_LIST_CAPACITY, STASIS_E_READ},
        {"region count beyond the capacity", kRegionCountField, 9, STASIS_E_READ},
        {"relocation beyond the end of the file", kRelocatedPosField, 0x00F00000u, STASIS_E_READ},
        {"relocation near 4 GiB", kRelocatedPosField, 0xFFFFFFF0u, STASIS_E_READ},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        createPool({.listCapacity = 8, .regionCount = 2});
        if (c.position != 0) patchLE32(path, c.position, c.value);
        const auto before = liveHeapBlockCount();
        Bytes block;
        EXPECT_EQ(read(block, 0), c.status);
        EXPECT_EQ(liveHeapBlockCount(), before);
    }
}

TEST_F(SuperRegionTest, NoMemoryForEitherBlock) {
    createPool({.listCapacity = 4, .regionCount = 4});
    Bytes block;
    const auto before = liveHeapBlockCount();
    platform::failAllocationsFrom(1);
    EXPECT_EQ(read(block, 0), STASIS_E_NO_MEMORY);
    relocate(8, 8, 8);
    platform::failAllocationsFrom(2);  // the primary's block is taken, its resize fails
    EXPECT_EQ(read(block, 0), STASIS_E_NO_MEMORY);
    platform::failAllocationsFrom(0);
    EXPECT_EQ(liveHeapBlockCount(), before);
}

}  // namespace
}  // namespace stasis::test
