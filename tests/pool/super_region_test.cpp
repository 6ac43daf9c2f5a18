// Reading the current super-region: the primary one, a relocated one, and every size and count of
// a damaged file refused with a status before it indexes memory.
#include <cstring>

#include "platform/platform.h"
#include "pool_fixture.h"

namespace stasis::test {
namespace {

using platform::heapFree;
using platform::liveHeapBlockCount;

constexpr std::uint32_t kRelocatedPosField = STASIS_POOL_SUPER_REGION_POS + 4;
constexpr std::uint32_t kListCapacityField = STASIS_POOL_SUPER_REGION_POS + 8;
constexpr std::uint32_t kRegionCountField = STASIS_POOL_SUPER_REGION_POS + 12;
constexpr std::uint32_t kRelocatedWordsField = STASIS_POOL_SUPER_REGION_POS + 20;

class SuperRegionTest : public PoolTest {
protected:
    // Reads the super-region; on success copies out the block and frees it.
    std::int32_t read(Bytes &block, std::uint32_t bytes) {
        void *address = reinterpret_cast<void *>(std::uintptr_t{1});
        const std::int32_t status = _ReadSuperRegion(user.fsbuf(), &address);
        if (status != 0) {
            EXPECT_EQ(address, nullptr);
            return status;
        }
        EXPECT_NE(address, nullptr);
        block.assign(static_cast<std::uint8_t *>(address), static_cast<std::uint8_t *>(address) + bytes);
        heapFree(address);
        return status;
    }

    // Appends a relocated super-region naming `regions` positions and points the primary at it.
    std::uint32_t relocate(std::uint32_t regions, std::uint32_t words, std::uint32_t regionCount) {
        Bytes bytes = fileBytes();
        const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
        Bytes block(STASIS_POOL_SUPER_HEAD_SIZE + 4 * regions, 0);
        block[0] = layout.marker;
        StasisStoreLE32(block.data() + 8, regionCount);
        StasisStoreLE32(block.data() + 12, regionCount);
        StasisStoreLE32(block.data() + 16, 1);
        for (std::uint32_t i = 0; i < regions; ++i) StasisStoreLE32(block.data() + 32 + 4 * i, 0x1000 + i);
        bytes.insert(bytes.end(), block.begin(), block.end());
        StasisStoreLE32(bytes.data() + kRelocatedPosField, at);
        StasisStoreLE32(bytes.data() + kRelocatedWordsField, words);
        writeWholeFile(path, bytes);
        return at;
    }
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

TEST_F(SuperRegionTest, RelocatedSuperRegionIsCurrent) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 8, 8);
    Bytes block;
    ASSERT_EQ(read(block, 32 + 4 * 8), 0);
    EXPECT_EQ(wordAt(block, 4), 0u);
    EXPECT_EQ(wordAt(block, 12), 8u);
    EXPECT_EQ(wordAt(block, 16), 1u);
    EXPECT_EQ(wordAt(block, 32 + 4 * 7), 0x1000u + 7);
}

TEST_F(SuperRegionTest, RelocatedWordCountIsReadAsItsLow16Bits) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 0xABCD0008, 8);
    Bytes block;
    ASSERT_EQ(read(block, 32 + 4 * 8), 0);
    EXPECT_EQ(wordAt(block, 12), 8u);
}

struct DamageCase {
    const char *what;
    std::uint32_t position;  // 0: nothing patched
    std::uint32_t value;
    std::int32_t status;
};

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

TEST_F(SuperRegionTest, RelocatedRegionCountBeyondItsWordsIsRefused) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 8, 9);
    Bytes block;
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
}

TEST_F(SuperRegionTest, FileTooShortForTheSuperRegion) {
    writeWholeFile(path, Bytes(522, 0));
    Bytes block;
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
    createPool({.listCapacity = 8, .regionCount = 1});
    Bytes bytes = fileBytes();
    bytes.resize(512 + 32 + 4 * 8 - 1);
    writeWholeFile(path, bytes);
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
}

TEST_F(SuperRegionTest, NullArguments) {
    createPool();
    void *address = &address;
    EXPECT_EQ(_ReadSuperRegion(nullptr, &address), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(_ReadSuperRegion(user.fsbuf(), nullptr), STASIS_E_BAD_ARGUMENT);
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
