// Finding and inserting keys where the library's objects are needed: Windows' lock rules, which
// wrap the platform layer's file operations, and allocations failed through the platform layer,
// whose live-block count shows that nothing leaks.
#include "mandatory_locks.h"
#include "platform/platform.h"
#include "pool_fixture.h"

namespace stasis::test {
namespace {

class IndexSearch : public PoolTest {};

// A region locked by another handle (RegionLockedByAnotherHandleRefusesInsertionOnly in
// search_test.cpp) under Windows' lock rules, where the region's lock byte, the region's first byte,
// also refuses other handles' reads and writes of it (tests/support/mandatory_locks.h): a search
// reads the whole region, so while another handle inserts into it a search is answered with a
// failed read instead of the key, and nothing is written.
TEST_F(IndexSearch, UnderWindowsLockRulesARegionBeingInsertedIntoCannotBeSearched) {
    createPool({.listCapacity = 8, .regionCount = 1});
    const refhost::PoolKey key = keyForSlot(3);
    ASSERT_EQ(add(user.po(key)), 0);
    const HostWord poObject = user.po(keyForSlot(4));
    po(poObject).poolPos = appendRecord(keyForSlot(4));
    const Bytes before = fileBytes();
    const std::uint32_t regionByte = refhost::regionPosition(layout, 0);
    {
        MandatoryLocks windows;
        OpenFile other(path);
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), regionByte, 1, 1), 0);
        const std::int32_t insertion = search(poObject, STASIS_POOL_INSERT);
        const std::int32_t lookup = search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH);
        EXPECT_EQ(insertion, STASIS_E_LOCK);
        EXPECT_EQ(lookup, STASIS_E_READ) << "the region's read meets the locked byte";
        EXPECT_GT(windows.refusedTransfers(), 0u);
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(StpFsbufLockRegion(other.handle(), regionByte, 1, 0), 0);
        // Once the other handle lets go, both go ahead under the same rules.
        EXPECT_EQ(search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH), 0);
        EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
    }
}

TEST_F(IndexSearch, NoMemoryForTheRegionOrTheSuperRegion) {
    createPool();
    const HostWord poObject = user.po(keyForSlot(9));
    po(poObject).poolPos = appendRecord(keyForSlot(9));
    const auto before = platform::liveHeapBlockCount();
    for (std::uint64_t nth : {1u, 2u}) {
        platform::failAllocationsFrom(nth);
        EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), STASIS_E_NO_MEMORY);
        platform::failAllocationsFrom(0);
    }
    EXPECT_EQ(platform::liveHeapBlockCount(), before);
    EXPECT_EQ(slotOf(region(0), 9), 0u);
}

}  // namespace
}  // namespace stasis::test
