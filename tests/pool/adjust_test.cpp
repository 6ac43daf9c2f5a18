// Region adjustment on real pool files: the doubling that the 168th entry of a region starts, the
// records it drops, relocation and in-place growth of the super-region, the locks, the format's
// limits, damaged counts, and failed writes and allocations. After every refused adjustment the
// file is byte for byte as it was; after every failed one the old index still finds every key.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/size_classes.h"
#include "host_fixture.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "temp_dir.h"
#include "lock_bytes.h"

namespace stasis::test {
namespace {

using refhost::PoolKey;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSuper = STASIS_POOL_SUPER_REGION_POS;
constexpr std::uint64_t kWriterLock = STASIS_POOL_WRITER_LOCK_BYTE;
constexpr std::uint32_t kRelocatedPosAt = kSuper + offsetof(StasisSuperRegionHead, relocatedPos);
constexpr std::uint32_t kListCapacityAt = kSuper + offsetof(StasisSuperRegionHead, listCapacity);
constexpr std::uint32_t kRegionCountAt = kSuper + offsetof(StasisSuperRegionHead, regionCount);
constexpr std::uint32_t kGenerationAt = kSuper + offsetof(StasisSuperRegionHead, generation);
constexpr std::uint32_t kRelocatedWordsAt = kSuper + offsetof(StasisSuperRegionHead, relocatedWords);
constexpr std::uint32_t kListAt = kSuper + STASIS_POOL_SUPER_HEAD_SIZE;
constexpr std::uint32_t kSlotCountOffset = offsetof(StasisPoolRegion, slotCount);
constexpr std::uint32_t kProbeStepOffset = offsetof(StasisPoolRegion, probeStep);
constexpr std::uint32_t kSlotsOffset = offsetof(StasisPoolRegion, slots);
constexpr std::uint32_t kStateOffset = offsetof(StasisPoolRecord, state);

// Keys whose bytes 16 to 22 all differ from one number to the next.
PoolKey keyOf(std::uint32_t n) {
    const std::uint32_t x = n * 2654435761u;
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(x >> 24),
            static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(x ^ (x >> 13))};
}

class PoolAdjust : public BoundHost {
protected:
    PoolAdjust() { refhost::installStandardSizeClasses(); }

    // Writes a new pool into the (emptied) file.
    void create(refhost::PoolLayout layout) {
        ASSERT_TRUE(resizeFile(file.handle(), 0));
        StpFsbufInit(owner.fsbuf(), file.handle());
        pos.clear();
        ASSERT_EQ(owner.create(layout), 0);
    }

    // Adds `count` keys from number `first` on; their po records are kept in `pos`.
    void add(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t n = first; n < first + count; ++n) {
            const HostWord po = owner.po(keyOf(n));
            const std::uint8_t value[] = {static_cast<std::uint8_t>(n), 0x42};
            owner.setValue(value, sizeof value);
            ASSERT_EQ(MuStAddPoq(owner.descriptor(), po, owner.database(), owner.array(), 1), 0) << "key " << n;
            pos.push_back(po);
        }
    }

    std::int32_t find(std::uint32_t n) {
        const HostWord po = owner.po(keyOf(n));
        return MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(), STASIS_POOL_ABSENT_IS_ERROR);
    }

    // Keys among the first `count` that the index does not find.
    int missing(std::uint32_t count) {
        int absent = 0;
        for (std::uint32_t n = 0; n < count; ++n) absent += find(n) != 0;
        return absent;
    }

    std::int32_t adjust() { return MuStAdjustRegions(owner.descriptor(), owner.database(), owner.array()); }

    Bytes onDisk() const {
        Bytes bytes(static_cast<std::size_t>(stasis::test::fileSize(file.handle())));
        EXPECT_EQ(readAt(file.handle(), bytes.data(), bytes.size(), 0), static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }
    std::uint32_t fileSize() const { return static_cast<std::uint32_t>(stasis::test::fileSize(file.handle())); }
    std::uint32_t word(std::uint32_t at) const {
        std::uint8_t bytes[4] = {};
        EXPECT_EQ(readAt(file.handle(), bytes, 4, at), 4);
        return StasisLoadLE32(bytes);
    }
    void setWord(std::uint32_t at, std::uint32_t value) const {
        std::uint8_t bytes[4];
        StasisStoreLE32(bytes, value);
        ASSERT_EQ(writeAt(file.handle(), bytes, 4, at), 4);
    }
    void setByte(std::uint32_t at, std::uint8_t value) const { ASSERT_EQ(writeAt(file.handle(), &value, 1, at), 1); }

    TempDir dir;
    OpenFile file{dir.file("pool")};
    refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    refhost::PoolHost owner{host, classes, file.handle(), 1};
    std::vector<HostWord> pos;
};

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

// The super-region block stays below 65536 bytes: a doubling past 16375 regions, or a relocation
// for which no size class in use has a bound that covers the block below 65536, is refused with
// -6 and writes nothing. The position lists need not be valid: the limits are checked first.
TEST_F(PoolAdjust, ADoublingPastTheBlockLimitIsRefusedWithoutWriting) {
    struct Case {
        const char *name;
        std::uint32_t listCapacity, regionCount;
        bool classesInstalled;
    };
    const Case cases[] = {
        {"past 16375 regions", 8188, 8188, true},
        {"no class below 64 KiB", 7500, 7500, true},  // 32 + 4 x 15000 needs class bound 65798
        {"no class at all", 4, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create({c.listCapacity, 1});
        setWord(kRegionCountAt, c.regionCount);
        if (!c.classesInstalled) host::resetSizeClasses();
        const Bytes before = onDisk();
        EXPECT_EQ(adjust(), STASIS_E_FLUSH);
        EXPECT_EQ(onDisk(), before);
        refhost::installStandardSizeClasses();
    }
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

// A write that fails leaves the old index current: the appended regions are dead space, the
// primary super-region is as it was, and every key is still found.
TEST_F(PoolAdjust, AFailedWriteLeavesTheOldIndexCurrent) {
    for (const bool relocate : {false, true}) {
        const int writes = relocate ? 3 : 2;  // regions, (relocated block,) primary
        for (int nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE(testing::Message() << (relocate ? "relocating" : "in place") << ", write " << nth);
            create({relocate ? 2u : 16u, 2});
            add(0, 30);
            const Bytes filled = onDisk();
            const Bytes super(filled.begin() + kSuper, filled.begin() + kListAt + 4 * (relocate ? 2 : 16));
            {
                FaultInjector faults;
                faults.failCall(FileCall::write, static_cast<std::uint64_t>(nth), 28 /* ENOSPC */);
                EXPECT_EQ(adjust(), STASIS_E_WRITE);
            }
            const Bytes disk = onDisk();
            EXPECT_TRUE(std::equal(super.begin(), super.end(), disk.begin() + kSuper));
            EXPECT_EQ(missing(30), 0);
            const OpenFile other(dir.file("pool"));
            EXPECT_EQ(lockRegion(other.handle(), kWriterLock, 1, 1), 0) << "the writer lock was let go";
            EXPECT_EQ(lockRegion(other.handle(), kWriterLock, 1, 0), 0);
        }
    }
}

// Every allocation of the adjustment may fail: -40, nothing written, nothing left allocated.
TEST_F(PoolAdjust, NoMemoryForAnyBufferRefusesWithoutWritingOrLeaking) {
    create({2, 2});
    add(0, 30);
    const Bytes before = onDisk();
    const std::int64_t blocks = platform::liveHeapBlockCount();
    std::uint64_t nth = 1;
    for (;; ++nth) {
        platform::failAllocationsFrom(nth);
        const std::int32_t status = adjust();
        platform::failAllocationsFrom(0);
        EXPECT_EQ(platform::liveHeapBlockCount(), blocks);
        if (status == 0) break;
        EXPECT_EQ(status, STASIS_E_NO_MEMORY) << "allocation " << nth;
        EXPECT_EQ(onDisk(), before) << "allocation " << nth;
    }
    EXPECT_GE(nth, 6u) << "super-region copies, entries, order, window, regions and block";
    EXPECT_EQ(missing(30), 0);
}

}  // namespace
}  // namespace stasis::test
