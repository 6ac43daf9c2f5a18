// Finding and inserting keys where the library's objects are needed: Windows' lock rules, which
// wrap the platform layer's file operations, and allocations failed through the platform layer,
// whose live-block count shows that nothing leaks.
#include "mandatory_locks.h"
#include "platform/platform.h"
#include "pool_fixture.h"

namespace stasis::test {
namespace {

class IndexSearch : public PoolTest {};

// Lock bytes held by another handle, taken as a host takes them (StpFsbufLockRegion), under
// Windows' lock rules (tests/support/mandatory_locks.h), where a held byte also refuses other
// handles' reads and writes of it. The pool writer lock is the super-region's first byte (512),
// which every search reads; a region's lock byte is the region's first byte, which a search of
// that region reads. Such a search is answered -7, the status that tells the host to try again,
// never a failed read taken for damage, and nothing is written. The append lock (35) is no byte
// of the pool: searches go on while it is held, and an add (which appends) is refused with -7.
TEST_F(IndexSearch, UnderWindowsLockRulesAHeldLockByteAnswersTryAgain) {
    createPool({.listCapacity = 8, .regionCount = 1});
    const refhost::PoolKey key = keyForSlot(3);
    ASSERT_EQ(add(user.po(key)), 0);
    const std::uint32_t regionByte = refhost::regionPosition(layout, 0);
    struct Case {
        const char *held;
        std::uint32_t byte;
        std::int32_t lookup;
        std::int32_t insertion;
        std::int32_t addition;  // STASIS_OK: not tried while the byte is held
    };
    const Case cases[] = {
        {"a region's lock byte", regionByte, STASIS_E_LOCK, STASIS_E_LOCK, STASIS_OK},
        {"the pool writer lock, 512", STASIS_POOL_WRITER_LOCK_BYTE, STASIS_E_LOCK, STASIS_E_LOCK, STASIS_E_LOCK},
        {"the append lock, 35", STASIS_APPEND_LOCK_BYTE, STASIS_OK, STASIS_OK, STASIS_E_LOCK},
    };
    std::uint8_t slot = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        const HostWord poObject = user.po(keyForSlot(slot));
        po(poObject).poolPos = appendRecord(keyForSlot(slot));
        const HostWord added = user.po(keyForSlot(static_cast<std::uint8_t>(slot + 1)));
        slot = static_cast<std::uint8_t>(slot + 2);
        MandatoryLocks windows;
        OpenFile other(path);
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), c.byte, 1, 1), 0);
        const Bytes before = fileBytes();
        EXPECT_EQ(search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH), c.lookup);
        if (c.insertion != STASIS_OK) {
            EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), c.insertion);
        }
        if (c.addition != STASIS_OK) {
            EXPECT_EQ(add(added), c.addition);
        }
        EXPECT_EQ(fileBytes(), before) << "nothing is written while the byte is held";
        if (c.lookup == STASIS_E_LOCK) {
            EXPECT_GT(windows.refusedTransfers(), 0u);
        }
        if (c.insertion == STASIS_OK) {
            EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
        }
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), c.byte, 1, 0), 0);
        // Once the other handle lets go, everything goes ahead under the same rules.
        EXPECT_EQ(search(user.po(key), STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH), 0);
        if (c.insertion != STASIS_OK) {
            EXPECT_EQ(search(poObject, STASIS_POOL_INSERT), 0);
        }
        EXPECT_EQ(add(added), 0);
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
