// Finding and inserting keys through the whole index: argument checks, the key's region picked by
// the region hash (also through a relocated super-region), the region lock of an insertion, and a
// damaged index. Through the shipped binary; the Windows lock rules and failed allocations, which
// need the library's objects, are in search_objects_test.cpp.
#include <cstring>

#include "pool_fixture.h"

namespace stasis::test {
namespace {

using refhost::tagged;

// Adds two helpers to the shared pool fixture so that a test can choose which region a key falls
// in, instead of relying on whatever the region hash gives.
class IndexSearch : public PoolTest {
protected:
    // The region the index picks for `key` with `regions` regions.
    static std::uint32_t regionFor(const refhost::PoolKey &key, std::uint32_t regions) {
        // The record starts zeroed and only its key is filled in, so CalcRegionHash sees nothing
        // but the key's bytes; the hash is then reduced modulo `regions`, e.g. a hash of 10 with 4
        // regions picks region 2.
        StasisPoolRecord record{};
        std::memcpy(record.key, key.data(), key.size());
        return CalcRegionHash(&record) % regions;
    }
    // A key of slot `slot` whose region among `regions` is `region`.
    static refhost::PoolKey keyInRegion(std::uint32_t region, std::uint32_t regions, std::uint32_t slot = 10) {
        // Every term of the region hash but k21's high nibble is a multiple of 16.
        for (std::uint32_t k21 = 0; k21 < 256; k21 += 16)
            for (std::uint32_t k20 = 0; k20 < 256; ++k20)
                for (std::uint32_t k22 = 0; k22 < 256; ++k22) {
                    // k21 keeps a low nibble of 0 while k20 and k22 run through every value, so at
                    // most 16 x 256 x 256 keys are tried before giving up.
                    const refhost::PoolKey key = makeKey(0, 0, static_cast<std::uint8_t>(k20),
                                                         static_cast<std::uint8_t>(k21), static_cast<std::uint8_t>(k22));
                    if (firstSlot(key) == slot && regionFor(key, regions) == region) return key;
                }
        // The test is marked failed, but a value-initialized key is still returned so the caller
        // can go on and report its own expectations.
        ADD_FAILURE() << "no key for region " << region;
        return {};
    }
};

// Each case swaps exactly one of the four arguments for a bad one and keeps the other three valid,
// so the refusal can only come from that argument.
TEST_F(IndexSearch, ArgumentsOfTheWrongClassAreRefusedAndNothingIsWritten) {
    createPool();
    const HostWord poObject = user.po(keyForSlot(5));
    po(poObject).poolPos = appendRecord(keyForSlot(5));
    const Bytes before = fileBytes();
    // These are near misses: the right size with the wrong class, or the right class one byte or
    // one slot short, so both the class check and the size check are exercised.
    const HostWord otherClass = host.newClass();
    const HostWord wrongPo = host.classedByteObject(otherClass, sizeof(StasisPoRecord));
    const HostWord shortPo = host.classedByteObject(classes.po, sizeof(StasisPoRecord) - 1);
    const HostWord wrongDatabase = host.pointerObject(otherClass, 12);
    const HostWord shortDatabase = host.pointerObject(classes.database, 11);
    struct Case {
        const char *what;
        HostWord descriptor, po, database, array;
    };
    const HostWord d = user.descriptor(), db = user.database(), a = user.array();
    const Case cases[] = {
        {"array a small integer", d, poObject, db, tagged(1)},
        {"array of another class", d, poObject, db, host.pointerObject(otherClass, 1)},
        {"array a byte object", d, poObject, db, host.byteObject(8)},
        {"po of another class", d, wrongPo, db, a},
        {"po too small for a po record", d, shortPo, db, a},
        {"po a small integer", d, tagged(3), db, a},
        {"database of another class", d, poObject, wrongDatabase, a},
        {"database without a twelfth slot", d, poObject, shortDatabase, a},
        {"database 0", d, poObject, 0, a},
        {"descriptor a small integer", tagged(7), poObject, db, a},
        {"descriptor without a fourth slot", host.array(3), poObject, db, a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Plain searches and insertions go through the same argument checks, so both must refuse
        // before touching the file.
        for (std::uint32_t flags : {0u, STASIS_POOL_INSERT})
            EXPECT_EQ(MuStSearchPoq(c.descriptor, c.po, c.database, c.array, flags), STASIS_E_BAD_ARGUMENT);
    }
    EXPECT_EQ(fileBytes(), before);
}

// One key is placed in each of the four regions, using slot 17 + r, so each insertion can be found
// at a known slot of a known region.
TEST_F(IndexSearch, InsertionEntersThePoolPositionAtTheKeysSlotInTheKeysRegion) {
    createPool({.listCapacity = 8, .regionCount = 4});
    for (std::uint32_t r = 0; r < 4; ++r) {
        const refhost::PoolKey key = keyInRegion(r, 4, 17 + r);
        const HostWord poObject = user.po(key);
        po(poObject).poolPos = appendRecord(key);
        ASSERT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
        const StasisPoolRegion region = this->region(r);
        EXPECT_EQ(slotOf(region, 17 + r), po(poObject).poolPos);
        EXPECT_EQ(region.mark[0], STASIS_POOL_REGION_MARK0);
        EXPECT_EQ(StasisLoadLE32(region.slotCount), STASIS_POOL_REGION_SLOTS);
        // Inserting it again is refused and writes nothing.
        const Bytes before = fileBytes();
        // A duplicate insertion finds its slot already taken and answers STASIS_E_REGION_FULL
        // rather than overwriting the slot.
        EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), STASIS_E_REGION_FULL);
        EXPECT_EQ(fileBytes(), before);
    }
}

// Covers every combination of the two flags on a key that was added and on one that never was.
TEST_F(IndexSearch, FlagsOnPresentAndAbsentKeys) {
    createPool({.listCapacity = 8, .regionCount = 3});
    const refhost::PoolKey key = makeKey(0x12, 0x34, 0x56, 0x78, 0x9A, 1, 2);
    const HostWord added = user.po(key, 0x44);
    ASSERT_EQ(add(added), 0);

    struct Case {
        bool present;
        std::uint32_t flags;
        std::int32_t status;
    };
    const Case cases[] = {
        {true, 0, 0},
        {true, STASIS_POOL_ABSENT_IS_ERROR, 0},
        {true, STASIS_POOL_FETCH, 0},
        {true, STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH, 0},
        {false, 0, 0},
        {false, STASIS_POOL_FETCH, 0},
        {false, STASIS_POOL_ABSENT_IS_ERROR, STASIS_E_REGION_FULL},
        {false, STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH, STASIS_E_REGION_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "present " << c.present << " flags " << c.flags);
        const HostWord probe = user.po(c.present ? key : makeKey(0x12, 0x34, 0x56, 0x78, 0x9A, 9, 9));
        // 77 marks the pool position: it must survive any search without FETCH, be replaced by the
        // added record's position on a present key, and be cleared to 0 on an absent one.
        po(probe).poolPos = 77;
        EXPECT_EQ(search(probe, c.flags), c.status);
        if ((c.flags & STASIS_POOL_FETCH) == 0) {
            EXPECT_EQ(po(probe).poolPos, 77u);
        } else if (c.present) {
            EXPECT_EQ(po(probe).poolPos, po(added).poolPos);
            EXPECT_EQ(po(probe).image.state, STASIS_POOL_STATE_APPENDED);
            EXPECT_EQ(po(probe).image.user, 3);
            EXPECT_EQ(po(probe).image.keyExtra, 0x44);
        } else {
            EXPECT_EQ(po(probe).poolPos, 0u);
        }
    }
}

// The relocated list is written in reverse, so entry i names region 3 - i; a key hashed to region
// 1 must therefore land in the file's region 2.
TEST_F(IndexSearch, RelocatedSuperRegionNamesTheRegions) {
    // Four regions in the file; the primary lists one, a relocated super-region all four.
    createPool({.listCapacity = 4, .regionCount = 4});
    Bytes bytes = fileBytes();
    const std::uint32_t relocatedAt = static_cast<std::uint32_t>(bytes.size());
    // The 32-byte head is followed by four position words; words 8 and 12 of the head both give 4.
    Bytes block(32 + 4 * 4, 0);
    StasisStoreLE32(block.data() + 8, 4);
    StasisStoreLE32(block.data() + 12, 4);
    for (std::uint32_t i = 0; i < 4; ++i) StasisStoreLE32(block.data() + 32 + 4 * i, refhost::regionPosition(layout, 3 - i));
    bytes.insert(bytes.end(), block.begin(), block.end());
    // The primary super-region keeps a region count of 1 but points, through its relocation
    // position and word count, at the appended block, which is the one that must be followed.
    StasisStoreLE32(bytes.data() + 512 + 4, relocatedAt);
    StasisStoreLE32(bytes.data() + 512 + 12, 1);
    StasisStoreLE32(bytes.data() + 512 + 20, 4);
    writeWholeFile(path, bytes);

    const refhost::PoolKey key = keyInRegion(1, 4);
    const HostWord poObject = user.po(key);
    po(poObject).poolPos = appendRecord(key);
    ASSERT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
    EXPECT_EQ(slotOf(region(2), firstSlot(key)), po(poObject).poolPos);
    // The key can now be found without FETCH, so the lookup follows the same relocated list as the
    // insertion did.
    EXPECT_EQ(search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR), 0);
}

// Each case patches a single little-endian word of a one-region pool; every mode of search must
// answer the same status and leave the file unchanged.
TEST_F(IndexSearch, DamagedIndexYieldsStatus) {
    struct Case {
        const char *what;
        std::uint32_t position;
        std::uint32_t value;
        std::int32_t status;
    };
    const Case cases[] = {
        {"no regions", 512 + 12, 0, STASIS_E_READ},
        {"more regions than position words", 512 + 12, 9, STASIS_E_READ},
        {"the key's region at position 0", 512 + 32, 0, STASIS_E_BLOCK_SIZE},
        {"the key's region beyond the end of the file", 512 + 32, 0x00100000, STASIS_E_READ},
        {"the key's region near 4 GiB", 512 + 32, 0xFFFFFE00u, STASIS_E_READ},
        {"a region with no slots", refhost::regionPosition({.listCapacity = 8}, 0) + 4, 0, STASIS_E_READ},
        {"a region with 1000 slots", refhost::regionPosition({.listCapacity = 8}, 0) + 4, 1000, STASIS_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pool is made for each case, so one case's patch never carries over into the
        // next.
        createPool({.listCapacity = 8, .regionCount = 1});
        const refhost::PoolKey key = keyForSlot(3);
        const HostWord poObject = user.po(key);
        po(poObject).poolPos = appendRecord(key);
        patchLE32(path, c.position, c.value);
        const Bytes before = fileBytes();
        // Lookup, fetch and insertion all read the damaged index first, so the damage is caught
        // before any slot is written.
        for (std::uint32_t flags : {0u, STASIS_POOL_FETCH, STASIS_POOL_INSERT})
            EXPECT_EQ(search(poObject, flags), c.status) << flags;
        EXPECT_EQ(fileBytes(), before);
    }
}

// Another handle holds the region's first byte; only an insertion needs that lock, so the lookup
// below still succeeds.
TEST_F(IndexSearch, RegionLockedByAnotherHandleRefusesInsertionOnly) {
    createPool({.listCapacity = 8, .regionCount = 1});
    const refhost::PoolKey key = keyForSlot(3);
    const HostWord present = user.po(key);
    ASSERT_EQ(add(present), 0);
    const HostWord poObject = user.po(keyForSlot(4));
    po(poObject).poolPos = appendRecord(keyForSlot(4));
    const Bytes before = fileBytes();
    {
        OpenFile other(path);
        const std::uint32_t regionByte = refhost::regionPosition(layout, 0);
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), regionByte, 1, 1), 0);
        EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), STASIS_E_LOCK);
        EXPECT_EQ(fileBytes(), before);
        // Searches read without locks.
        EXPECT_EQ(search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH), 0);
        EXPECT_EQ(StpFsbufLockRegion(other.handle(), regionByte, 1, 0), 0);
    }
    EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
    // The insertion let its lock go.
    OpenFile other(path);
    // Taking the same byte from a new handle succeeds only because the earlier insertion released
    // its region lock.
    EXPECT_EQ(StpFsbufLockRegion(other.handle(), refhost::regionPosition(layout, 0), 1, 1), 0);
}

// A po record as user.po makes it has no pool position; that record, and one whose position is
// STASIS_POOL_SLOT_DELETED, are both refused as bad arguments without writing anything.
TEST_F(IndexSearch, InsertionOfAPoRecordWithoutPoolPositionIsRefused) {
    createPool();
    const HostWord poObject = user.po(keyForSlot(9));
    const Bytes before = fileBytes();
    EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), STASIS_E_BAD_ARGUMENT);
    po(poObject).poolPos = STASIS_POOL_SLOT_DELETED;
    EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(fileBytes(), before);
}

// The insertion that takes the 168th slot starts the region adjustment; its own result stays 0.
TEST_F(IndexSearch, CrowdingInsertionStillSucceeds) {
    createPool({.listCapacity = 8, .regionCount = 1});
    for (std::uint32_t i = 0; i < 170; ++i) {
        // Slots cycle through the region and the second key part i + 1 keeps every key distinct;
        // every insertion must still answer 0, including those made after the region adjustment
        // begins.
        const refhost::PoolKey key = keyForSlot(i % STASIS_POOL_REGION_SLOTS, static_cast<std::uint16_t>(i + 1));
        const HostWord poObject = user.po(key);
        po(poObject).poolPos = appendRecord(key);
        ASSERT_EQ(search(poObject, STASIS_POOL_INSERT), 0) << i;
    }
    // The 168th insertion doubled the regions (keys of one slot pattern crowd the new regions
    // too, so the last two may double them again); the old region stays in the file as it was.
    std::uint32_t taken = 0;
    // The original region is read back as it is in the file; exactly 168 of its slots are filled,
    // so the 169th and 170th keys went to the new regions.
    const StasisPoolRegion full = region(0);
    for (std::uint32_t s = 0; s < STASIS_POOL_REGION_SLOTS; ++s) taken += slotOf(full, s) != 0;
    EXPECT_EQ(taken, 168u);
    const Bytes onDisk = fileBytes();
    // The head's region count and generation, read directly from the file, show that at least one
    // adjustment took place.
    EXPECT_GE(wordAt(onDisk, STASIS_POOL_SUPER_REGION_POS + offsetof(StasisSuperRegionHead, regionCount)), 2u);
    EXPECT_GE(wordAt(onDisk, STASIS_POOL_SUPER_REGION_POS + offsetof(StasisSuperRegionHead, generation)), 1u);
}

}  // namespace
}  // namespace stasis::test
