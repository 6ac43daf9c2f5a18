// Region adjustment on real pool files: the doubling that the 168th entry of a region starts, the
// records it drops, relocation and in-place growth of the super-region, the locks, the format's
// limits and damaged counts. After every refused adjustment the file is byte for byte as it was.
// Through the shipped binary; the cases that need the library's objects (no size class in force,
// failed writes and allocations) are in adjust_objects_test.cpp.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adjust_fixture.h"
#include "lock_bytes.h"

namespace stasis::test {
namespace {

// The insertion that leaves 168 of the one region's slots taken doubles the regions; every entry
// is found afterwards, and the two new regions share the entries between them.
TEST_F(PoolAdjust, The168thEntryOfTheOnlyRegionDoublesTheRegions) {
    create({16, 1});
    add(0, 167);
    EXPECT_EQ(word(kGenerationAt), 0u);
    EXPECT_EQ(word(kRegionCountAt), 1u);
    const std::uint32_t end = fileSize();
    add(167, 1);
    EXPECT_EQ(word(kGenerationAt), 1u);
    EXPECT_EQ(word(kRegionCountAt), 2u);
    EXPECT_EQ(word(kRelocatedPosAt), 0u);
    // The new regions were appended after the 168th record and its value.
    const std::uint32_t first = word(kListAt), second = word(kListAt + 4);
    EXPECT_GT(first, end);
    EXPECT_EQ(second, first + STASIS_POOL_REGION_SIZE);
    EXPECT_EQ(missing(168), 0);
    int taken = 0;
    for (const std::uint32_t region : {first, second}) {
        EXPECT_EQ(word(region + kSlotCountOffset), STASIS_POOL_REGION_SLOTS);
        EXPECT_EQ(word(region + kProbeStepOffset), STASIS_POOL_PROBE_STEP);
        for (std::uint32_t k = 0; k < STASIS_POOL_REGION_SLOTS; ++k)
            taken += word(region + kSlotsOffset + 4 * k) != 0;
    }
    EXPECT_EQ(taken, 168);
    // The writer lock and the append lock were let go.
    const OpenFile other(dir.file("pool"));
    EXPECT_EQ(lockRegion(other.handle(), kWriterLock, 1, 1), 0);
    EXPECT_EQ(lockRegion(other.handle(), STASIS_POOL_APPEND_LOCK_BYTE, 1, 1), 0);
}

// Records in state 0 or 2 leave the index; every other state stays; deleted slots vanish.
TEST_F(PoolAdjust, RecordsInState0Or2AreDroppedAndOthersKept) {
    create({16, 2});
    add(0, 10);
    const std::uint8_t states[10] = {0, 1, 2, 3, 4, 0, 2, 4, 1, 5};
    for (std::uint32_t n = 0; n < 10; ++n)
        setByte(refhost::recordOf<StasisPoRecord>(pos[n])->poolPos + kStateOffset, states[n]);
    ASSERT_EQ(missing(10), 0) << "the search does not look at the state";
    ASSERT_EQ(adjust(), 0);
    EXPECT_EQ(word(kRegionCountAt), 4u);
    for (std::uint32_t n = 0; n < 10; ++n)
        EXPECT_EQ(find(n), states[n] == 0 || states[n] == 2 ? STASIS_E_REGION_FULL : 0) << "state " << int(states[n]);
}

// A primary with 4 position words cannot list 8 regions: the adjustment appends the regions and a
// relocated super-region after them, and the primary only points to it. A second adjustment
// relocates again, leaving the first block as dead space.
TEST_F(PoolAdjust, TooFewPositionWordsRelocateTheSuperRegion) {
    create({4, 4});
    add(0, 60);
    const Bytes created = onDisk();
    const Bytes oldList(created.begin() + kListAt, created.begin() + kListAt + 16);
    for (std::uint32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t end = fileSize();
        const std::uint32_t count = 4u << round;
        ASSERT_EQ(adjust(), 0);
        const std::uint32_t blockAt = end + count * STASIS_POOL_REGION_SIZE;
        EXPECT_EQ(word(kRelocatedPosAt), blockAt);
        EXPECT_EQ(word(kRelocatedWordsAt), count);
        EXPECT_EQ(word(kRegionCountAt), 4u) << "the primary's own count stays";
        EXPECT_EQ(word(kListCapacityAt), 4u);
        EXPECT_EQ(word(kGenerationAt), round);
        const Bytes disk = onDisk();
        EXPECT_TRUE(std::equal(oldList.begin(), oldList.end(), disk.begin() + kListAt)) << "the primary's list stays";

        const std::uint8_t sizeClass = static_cast<std::uint8_t>(StasisInt2Ruff(32 + 4 * count));
        const std::uint32_t blockBytes = refhost::standardSizeClasses()[sizeClass];
        ASSERT_EQ(disk.size(), std::size_t{blockAt} + blockBytes);
        const std::uint8_t *block = disk.data() + blockAt;
        EXPECT_EQ(block[0], refhost::PoolLayout{}.marker);
        EXPECT_EQ(block[1], sizeClass);
        EXPECT_EQ(std::count(block + 2, block + 8, 0), 6);
        EXPECT_EQ(StasisLoadLE32(block + 8), count);
        EXPECT_EQ(StasisLoadLE32(block + 12), count);
        EXPECT_EQ(StasisLoadLE32(block + 16), 1u);
        EXPECT_EQ(std::count(block + 20, block + 32, 0), 12);
        for (std::uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(StasisLoadLE32(block + 32 + 4 * i), end + i * STASIS_POOL_REGION_SIZE);
        EXPECT_EQ(std::count(block + 32 + 4 * count, block + blockBytes, 0), blockBytes - 32 - 4 * count);
        EXPECT_EQ(missing(60), 0);
    }
    add(60, 40);
    EXPECT_EQ(missing(100), 0) << "insertions go to the relocated index";
}

// With room for 16 position words, 4 regions become 8 in the primary itself.
TEST_F(PoolAdjust, EnoughPositionWordsGrowTheIndexInPlace) {
    create({16, 4});
    add(0, 60);
    const std::uint32_t end = fileSize();
    ASSERT_EQ(adjust(), 0);
    EXPECT_EQ(word(kRelocatedPosAt), 0u);
    EXPECT_EQ(word(kRegionCountAt), 8u);
    EXPECT_EQ(word(kGenerationAt), 1u);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(word(kListAt + 4 * i), end + i * STASIS_POOL_REGION_SIZE);
    for (std::uint32_t i = 8; i < 16; ++i) EXPECT_EQ(word(kListAt + 4 * i), 0u);
    EXPECT_EQ(fileSize(), end + 8 * STASIS_POOL_REGION_SIZE);
    EXPECT_EQ(missing(60), 0);
}

// The writer lock held by another process refuses the adjustment, an insertion and an add at once
// with -7, before anything is written; the append lock held refuses the adjustment and the add.
TEST_F(PoolAdjust, AnotherHandleHoldingTheWriterOrAppendLockRefusesAtOnceAndChangesNothing) {
    create({16, 2});
    add(0, 20);
    const OpenFile other(dir.file("pool"));
    for (const std::uint64_t lockByte : {kWriterLock, std::uint64_t{STASIS_POOL_APPEND_LOCK_BYTE}}) {
        SCOPED_TRACE(lockByte);
        ASSERT_EQ(lockRegion(other.handle(), lockByte, 1, 1), 0);
        const Bytes before = onDisk();
        EXPECT_EQ(adjust(), STASIS_E_LOCK);
        const HostWord po = owner.po(keyOf(100));
        const std::uint8_t value[] = {1, 2, 3};
        owner.setValue(value, sizeof value);
        EXPECT_EQ(MuStAddPoq(owner.descriptor(), po, owner.database(), owner.array(), 1), STASIS_E_LOCK);
        if (lockByte == kWriterLock) {
            refhost::recordOf<StasisPoRecord>(po)->poolPos = refhost::recordOf<StasisPoRecord>(pos[0])->poolPos;
            EXPECT_EQ(MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(), STASIS_POOL_INSERT),
                      STASIS_E_LOCK);
        }
        EXPECT_EQ(onDisk(), before);
        ASSERT_EQ(lockRegion(other.handle(), lockByte, 1, 0), 0);
    }
    EXPECT_EQ(adjust(), 0);
    EXPECT_EQ(missing(20), 0);
}

// Counts and positions read from a damaged file are checked before they index memory; each
// refusal leaves the file as it was.
TEST_F(PoolAdjust, DamagedCountsAndPositionsAreRefusedWithoutWriting) {
    struct Case {
        const char *name;
        std::uint32_t at;  // 0: the first slot in use of region 0; 1: a word of region 0's head
        std::uint32_t offset;
        std::uint32_t value;
        std::int32_t status;
    };
    const Case cases[] = {
        {"listCapacity 2^32-1", kListCapacityAt, 0, 0xFFFFFFFF, STASIS_E_READ},
        {"listCapacity past the limit", kListCapacityAt, 0, 16376, STASIS_E_READ},
        {"listCapacity past the file", kListCapacityAt, 0, 16000, STASIS_E_READ},
        {"regionCount 0", kRegionCountAt, 0, 0, STASIS_E_READ},
        {"regionCount past listCapacity", kRegionCountAt, 0, 17, STASIS_E_READ},
        {"region at position 0", kListAt, 0, 0, STASIS_E_BLOCK_SIZE},
        {"region past the file", kListAt + 4, 0, 0xFFFFFF00, STASIS_E_READ},
        {"relocated block past the file", kRelocatedPosAt, 0, 0x7FFFFFF0, STASIS_E_READ},
        {"slot count 0", 1, kSlotCountOffset, 0, STASIS_E_READ},
        {"slot count 252", 1, kSlotCountOffset, 252, STASIS_E_READ},
        {"slot count 2^32-1", 1, kSlotCountOffset, 0xFFFFFFFF, STASIS_E_READ},
        {"entry near 2^32", 0, 0, 0xFFFFFFF0, STASIS_E_READ},
        {"entry past the file", 0, 0, 0x00FFFFF0, STASIS_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create({16, 2});
        add(0, 12);
        std::uint32_t at = c.at;
        if (at <= 1) {
            const std::uint32_t region = word(kListAt);
            at = region + c.offset;
            if (c.at == 0) {
                at = region + kSlotsOffset;
                while (word(at) == 0) at += 4;
            }
        }
        if (c.at == kRelocatedPosAt) setWord(kRelocatedWordsAt, 8);
        setWord(at, c.value);
        const Bytes before = onDisk();
        EXPECT_EQ(adjust(), c.status);
        EXPECT_EQ(onDisk(), before);
    }
}

}  // namespace
}  // namespace stasis::test
