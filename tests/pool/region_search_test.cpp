// Searching one region image: the probe path from the slot hash, empty and deleted slots, the
// flags, and damaged regions and record positions.
#include <cstring>

#include "pool_fixture.h"

namespace stasis::test {
namespace {

class RegionSearch : public PoolTest {
protected:
    // Three records share first slot 200: n = 1, n = 2, and `key` itself with byte 23 set to 0x99.
    // Regions are built in memory, so slot contents are chosen per test.
    RegionSearch() {
        createPool();
        key = keyForSlot(200);
        other1 = appendRecord(keyForSlot(200, 1));
        other2 = appendRecord(keyForSlot(200, 2));
        own = appendRecord(key, 0x99);
    }

    std::int32_t searchIn(const StasisPoolRegion &region, std::uint32_t flags, HostWord poObject = 0) {
        // An object of 0 selects the probe for `key`.
        if (poObject == 0) poObject = probe;
        return _MuStSearchInRegion(poObject, user.database(), &region, flags);
    }
    static void set(StasisPoolRegion &region, std::uint32_t slot, std::uint32_t value) {
        StasisStoreLE32(region.slots[slot], value);
    }

    refhost::PoolKey key;
    std::uint32_t other1 = 0, other2 = 0, own = 0;
    HostWord probe = user.po(keyForSlot(200));
};

struct FlagCase {
    std::uint32_t flags;
    std::int32_t result;
};

// Probe path 200, 46, 143, 240: another key, a deleted slot, another key, an empty slot.
TEST_F(RegionSearch, AbsentKeyEndsAtTheFirstDeletedOrEmptySlot) {
    StasisPoolRegion region = refhost::emptyRegion();
    set(region, 200, other1);
    set(region, 46, STASIS_POOL_SLOT_DELETED);
    set(region, 143, other2);
    // The deleted slot 46 is answered for every flag except ABSENT_IS_ERROR, which turns the
    // absence into STASIS_E_REGION_FULL.
    const FlagCase withDeleted[] = {{0, 46}, {STASIS_POOL_INSERT, 46}, {STASIS_POOL_FETCH, 46},
                                    {STASIS_POOL_ABSENT_IS_ERROR, STASIS_E_REGION_FULL}};
    for (const FlagCase &c : withDeleted) {
        // A value that is nonzero tells whether the search clears the position.
        po(probe).poolPos = 1234;
        EXPECT_EQ(searchIn(region, c.flags), c.result) << c.flags;
        // Flag 2 clears the pool position first; an absent key leaves it 0.
        EXPECT_EQ(po(probe).poolPos, (c.flags & STASIS_POOL_FETCH) != 0 ? 0u : 1234u);
    }
    set(region, 46, other1);
    // With 46 taken, the path passes 143 and stops at the empty slot 240.
    EXPECT_EQ(searchIn(region, 0), 240);
    EXPECT_EQ(searchIn(region, STASIS_POOL_INSERT), 240);
}

TEST_F(RegionSearch, PresentKeyIsFoundAndFetched) {
    // Record byte 2 is the state byte the fetch later reads back.
    patchByte(own + 2, STASIS_POOL_STATE_CURRENT);
    StasisPoolRegion region = refhost::emptyRegion();
    set(region, 200, other1);
    set(region, 46, STASIS_POOL_SLOT_DELETED);
    set(region, 143, own);
    // INSERT refuses a key that is already present.
    const FlagCase cases[] = {{0, 143}, {STASIS_POOL_ABSENT_IS_ERROR, 143}, {STASIS_POOL_INSERT, STASIS_E_REGION_FULL}};
    for (const FlagCase &c : cases) EXPECT_EQ(searchIn(region, c.flags), c.result) << c.flags;
    // Without FETCH, the probe's image is left untouched.
    EXPECT_EQ(po(probe).poolPos, 0u);
    EXPECT_EQ(po(probe).image.state, 0);

    // Byte 23 travels with the key but is not compared; the fetch brings the file's.
    po(probe).image.keyExtra = 0x11;
    // Head bytes of 0x77 must be replaced by the file's record.
    std::memset(&po(probe).image, 0x77, STASIS_POOL_KEY_OFFSET);
    ASSERT_EQ(searchIn(region, STASIS_POOL_FETCH), 143);
    const StasisPoRecord &fetched = po(probe);
    EXPECT_EQ(fetched.poolPos, own);
    EXPECT_EQ(fetched.image.mark, STASIS_POOL_RECORD_MARK);
    EXPECT_EQ(fetched.image.form, STASIS_POOL_RECORD_FORM);
    EXPECT_EQ(fetched.image.state, STASIS_POOL_STATE_CURRENT);
    EXPECT_EQ(fetched.image.user, 3);
    // Version 1 and value position 0: _AddStob wrote no value.
    EXPECT_EQ(StasisLoadLE32(fetched.image.version), 1u);
    EXPECT_EQ(StasisLoadLE32(fetched.image.valuePos), 0u);
    EXPECT_EQ(fetched.image.keyExtra, 0x99);
    EXPECT_EQ(std::memcmp(fetched.image.key, key.data(), key.size()), 0);
}

// Bytes 16 and 17 take part in the comparison although they do not change the hashes.
TEST_F(RegionSearch, KeysThatHashAlikeAreToldApartByBytes16And17) {
    StasisPoolRegion region = refhost::emptyRegion();
    set(region, 200, other1);
    set(region, 46, other2);
    const HostWord twin = user.po(keyForSlot(200, 2));
    // twin equals other2's key, so it stops at 46; the probe passes both and stops at the empty
    // slot 143.
    EXPECT_EQ(searchIn(region, 0, twin), 46);
    EXPECT_EQ(searchIn(region, 0), 143);
}

// 251 probes visit every slot: a key at the last slot of its path is found, and a region of
// deleted slots only has no free slot for an insertion.
TEST_F(RegionSearch, EverySlotIsProbedOnce) {
    StasisPoolRegion region = refhost::emptyRegion();
    std::uint32_t slot = 200;
    // Marks 250 slots of the path deleted; the loop leaves `slot` on the path's last slot.
    for (std::uint32_t i = 0; i + 1 < STASIS_POOL_REGION_SLOTS; ++i, slot = nextSlot(slot))
        set(region, slot, STASIS_POOL_SLOT_DELETED);
    set(region, slot, own);
    EXPECT_EQ(searchIn(region, 0), static_cast<std::int32_t>(slot));
    set(region, slot, STASIS_POOL_SLOT_DELETED);
    // With no empty slot on the whole path, even flag 0 answers STASIS_E_REGION_FULL although
    // deleted slots exist.
    EXPECT_EQ(searchIn(region, 0), STASIS_E_REGION_FULL);
    EXPECT_EQ(searchIn(region, STASIS_POOL_INSERT), STASIS_E_REGION_FULL);
}

TEST_F(RegionSearch, DamagedRegionOrRecordPositionYieldsStatus) {
    struct Case {
        const char *what;
        std::uint32_t slotCount;
        std::uint32_t firstEntry;  // slot 200's value
        std::int32_t result;
    };
    // This size is one past the file's last byte, so a record there cannot be read.
    const std::uint32_t fileSize = static_cast<std::uint32_t>(fileBytes().size());
    const Case cases[] = {
        {"no slots (would divide by zero)", 0, 0, STASIS_E_READ},
        {"more slots than the region holds", 252, 0, STASIS_E_READ},
        {"slot count of all ones", 0xFFFFFFFFu, 0, STASIS_E_READ},
        {"record beyond the end of the file", 251, fileSize, STASIS_E_READ},
        {"record position that wraps", 251, 0xFFFFFFFEu, STASIS_E_READ},
        {"record position near 4 GiB", 251, 0xFFFFFFF0u, STASIS_E_READ},
        {"a smaller slot count is used as it is", 7, 0, static_cast<std::int32_t>(CalcStobHash(&po(probe).image) % 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StasisPoolRegion region = refhost::emptyRegion();
        StasisStoreLE32(region.slotCount, c.slotCount);
        set(region, c.result >= 0 ? static_cast<std::uint32_t>(c.result) : 200, c.firstEntry);
        EXPECT_EQ(searchIn(region, 0), c.result);
    }
}

TEST_F(RegionSearch, ObjectsThePoolCannotUseAreRefused) {
    const StasisPoolRegion region = refhost::emptyRegion();
    // A tagged value or an array as the database, a byte object as the pool object, and a null
    // region are each refused.
    EXPECT_EQ(_MuStSearchInRegion(probe, refhost::tagged(5), &region, 0), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(_MuStSearchInRegion(probe, host.array(3), &region, 0), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(_MuStSearchInRegion(host.byteObject(20), user.database(), &region, 0), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(_MuStSearchInRegion(probe, user.database(), nullptr, 0), STASIS_E_BAD_ARGUMENT);
}

}  // namespace
}  // namespace stasis::test
