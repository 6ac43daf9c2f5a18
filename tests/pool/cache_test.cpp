// The host's cache of pooled objects: MuStPo hands out the cached copy, _PoqCache puts a value in
// the po record's place; both check every index against the lengths of the host's arrays.
#include "pool_fixture.h"

namespace stasis::test {
namespace {

using refhost::objectSlot;
using refhost::setObjectSlot;
using refhost::tagged;

// A pool whose po record is current and points at cache cell row 2, column 3; each case fills or
// damages that cell, the table or the row, and calls MuStPo or _PoqCache through the user's
// descriptor.
class CacheTest : public PoolTest {
protected:
    // The members below are initialised in declaration order before this body runs, so poObject
    // already exists when its state and cache indexes are set.
    CacheTest() {
        host.recordStoreChecks(true);
        createPool();
        po(poObject).poState = STASIS_PO_CURRENT;
        po(poObject).cacheRow = 2;
        po(poObject).cacheCol = 3;
    }
    HostWord table() const { return objectSlot(cache, 1); }
    HostWord row(std::uint32_t r) const { return objectSlot(table(), r); }
    // Returns the status, and on success leaves the handed-out object in slot 1 of result.
    std::int32_t mustPo() { return MuStPo(user.descriptor(), poObject, user.array(), cache, result); }

    // A cache with two rows of four columns: the cases show rows past 2, columns past 4 and index
    // 0 refused as out of range.
    HostWord cache = user.cache(2, 4);
    HostWord poObject = user.po(keyForSlot(1));
    HostWord result = user.result();
    HostWord copy = host.array(5);  // the host's copy of the object
};

TEST_F(CacheTest, HandsOutTheCachedCopy) {
    setObjectSlot(row(2), 3, copy);
    host.clearStoreChecks();
    EXPECT_EQ(mustPo(), 0);
    EXPECT_EQ(objectSlot(result, 1), copy);
    // Handing out the copy is one checked store, of copy into result, and nothing else.
    ASSERT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(host.storeChecks()[0], (refhost::StoreCheckCall{result, copy}));
    // A small integer is a copy as well.
    setObjectSlot(row(2), 3, tagged(12));
    EXPECT_EQ(mustPo(), 0);
    EXPECT_EQ(objectSlot(result, 1), tagged(12));
}

// The status tells three outcomes apart: 0 hands out the cell, 1 means the po record is not
// current, 2 means the cell holds no copy.
TEST_F(CacheTest, NoCurrentCopyOrNoCurrentPoRecord) {
    struct Case {
        const char *what;
        std::uint8_t poState;
        HostWord element;
        std::int32_t result;
    };
    const Case cases[] = {
        {"nil", 1, host.nil(), 2},
        {"the po record itself", 1, poObject, 2},
        {"another po record", 1, user.po(keyForSlot(2)), 2},
        {"just added", STASIS_PO_ADDED, copy, 1},
        {"removed", STASIS_PO_REMOVED, copy, 1},
        {"stale", STASIS_PO_STALE, copy, 1},
        {"low three bits 1", 9, copy, 0},
        {"low three bits 0", 8, copy, 1},
    };
    // Going by the cases, a state counts as current when its low three bits are 1, so 9 passes and
    // 8 does not; a cell holding nil or any po record is not a copy, even under state 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        po(poObject).poState = c.poState;
        setObjectSlot(row(2), 3, c.element);
        // Cleared first, so a nil after a refused call shows that MuStPo wrote nothing into
        // result.
        setObjectSlot(result, 1, host.nil());
        EXPECT_EQ(mustPo(), c.result);
        EXPECT_EQ(objectSlot(result, 1), c.result == 0 ? c.element : host.nil());
    }
}

TEST_F(CacheTest, ArgumentChecks) {
    const HostWord otherClass = host.newClass();
    const HostWord d = user.descriptor(), a = user.array();
    struct Case {
        const char *what;
        HostWord po, array, cache, result;
    };
    const Case cases[] = {
        {"result not an array", poObject, a, cache, host.pointerObject(otherClass, 1)},
        {"result without a slot", poObject, a, cache, host.array(0)},
        {"po of another class", host.classedByteObject(otherClass, 36), a, cache, result},
        {"cache of another class", poObject, a, host.pointerObject(otherClass, 1), result},
        {"cache a small integer", poObject, a, tagged(2), result},
        {"array not an array", poObject, host.byteObject(4), cache, result},
    };
    // Each case spoils one argument and keeps the rest valid, so the refusal comes from that
    // argument's own check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MuStPo(d, c.po, c.array, c.cache, c.result), STASIS_E_BAD_ARGUMENT);
    }
}

// An empty slot or an index outside the array's length gives STASIS_E_SLOT_RANGE; an object of the
// wrong kind in the table or row slot gives STASIS_E_BAD_ARGUMENT.
TEST_F(CacheTest, CacheTableAndIndexesAreChecked) {
    setObjectSlot(row(2), 3, copy);
    struct Case {
        const char *what;
        std::uint16_t cacheRow, cacheCol;
        HostWord table;    // 0: the cache's own
        HostWord rowTwo;   // 0: the table's own
        std::int32_t status;
    };
    const HostWord otherClass = host.newClass();
    const HostWord zero = 0xFFFFFFFFu;  // stands for a slot holding 0
    const Case cases[] = {
        {"row 0", 0, 3, 0, 0, STASIS_E_SLOT_RANGE},
        {"row beyond the table", 3, 3, 0, 0, STASIS_E_SLOT_RANGE},
        {"column 0", 2, 0, 0, 0, STASIS_E_SLOT_RANGE},
        {"column beyond the row", 2, 5, 0, 0, STASIS_E_SLOT_RANGE},
        {"largest indexes", 0xFFFF, 0xFFFF, 0, 0, STASIS_E_SLOT_RANGE},
        {"no table", 2, 3, zero, 0, STASIS_E_SLOT_RANGE},
        {"table nil", 2, 3, host.nil(), 0, STASIS_E_BAD_ARGUMENT},
        {"table a small integer", 2, 3, tagged(9), 0, STASIS_E_BAD_ARGUMENT},
        {"table of another class", 2, 3, host.pointerObject(otherClass, 4), 0, STASIS_E_BAD_ARGUMENT},
        {"no row", 2, 3, 0, zero, STASIS_E_SLOT_RANGE},
        {"row a byte object", 2, 3, 0, host.byteObject(16), STASIS_E_BAD_ARGUMENT},
        {"row a small integer", 2, 3, 0, tagged(1), STASIS_E_BAD_ARGUMENT},
    };
    // Taken before the loop, because each case overwrites slot 1 of the cache and slot 2 of the
    // table, and row(2) would then read through the replaced table.
    const HostWord ownTable = table();
    const HostWord ownRow = row(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        po(poObject).cacheRow = c.cacheRow;
        po(poObject).cacheCol = c.cacheCol;
        setObjectSlot(cache, 1, c.table == 0 ? ownTable : c.table == zero ? 0 : c.table);
        setObjectSlot(ownTable, 2, c.rowTwo == 0 ? ownRow : c.rowTwo == zero ? 0 : c.rowTwo);
        EXPECT_EQ(mustPo(), c.status);
        // _PoqCache with the same cache stores nothing and touches nothing.
        host.clearStoreChecks();
        _PoqCache(user.descriptor(), cache, poObject, poObject);
        EXPECT_TRUE(host.storeChecks().empty());
        EXPECT_EQ(objectSlot(ownRow, 3), copy);
    }
}

// The store lands at the cell the po record names, row 2, column 3, and goes through the host's
// store check with that row as the holder.
TEST_F(CacheTest, PoqCacheStoresAtThePoRecordsPlace) {
    host.clearStoreChecks();
    _PoqCache(user.descriptor(), cache, poObject, copy);
    EXPECT_EQ(objectSlot(row(2), 3), copy);
    ASSERT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(host.storeChecks()[0], (refhost::StoreCheckCall{row(2), copy}));
    // The same value again: no store, no check.
    _PoqCache(user.descriptor(), cache, poObject, copy);
    EXPECT_EQ(host.storeChecks().size(), 1u);
    // Objects of other classes: nothing happens.
    const HostWord otherClass = host.newClass();
    // A cache or po of a foreign class, or a small integer as descriptor, makes _PoqCache return
    // without storing.
    _PoqCache(user.descriptor(), host.pointerObject(otherClass, 1), poObject, poObject);
    _PoqCache(user.descriptor(), cache, host.classedByteObject(otherClass, 36), poObject);
    _PoqCache(tagged(1), cache, poObject, poObject);
    EXPECT_EQ(objectSlot(row(2), 3), copy);
    EXPECT_EQ(host.storeChecks().size(), 1u);
}

// Returns 0 both for all-zero arguments and for extreme ones.
TEST_F(CacheTest, CompressDoesNothing) {
    EXPECT_EQ(MuStCompress(0, 1, 0xFFFFFFFFu, 12345), 0);
    EXPECT_EQ(MuStCompress(0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace stasis::test
