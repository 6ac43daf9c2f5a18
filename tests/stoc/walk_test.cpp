// The walk over all entries through the export AllFiDo: which entries it visits, in which order,
// with which blocks, and how it descends into nested tables. The order bits, which only the
// library's own FiDo takes, are in walk_order_test.cpp.

#include <gtest/gtest.h>

#include <vector>

#include "walk_fixture.h"

namespace {

using namespace stasis::test::walk;

// Entries 0 and -1 present or absent, negCount zero, positive and negative, counts ending inside a
// page and on its last slot, both block sizes. Each visit gets the block fi2fb gives.
TEST_F(Walk, OrderAndBlocksForEveryShapeOfTable) {
    for (int stride : {16, 24}) {
        for (std::int32_t posCount : {0, 3, 8, 9}) {
            for (std::int32_t negCount : {0, 4, 6, -3}) {
                for (std::uint16_t tableFlags = 0; tableFlags <= 3; ++tableFlags) {
                    SCOPED_TRACE(testing::Message() << "stride " << stride << " pos " << posCount << " neg "
                                                    << negCount << " tableFlags " << tableFlags);
                    TableBuilder table = makeTable(4, static_cast<std::uint16_t>(stride));
                    table.setCounts(posCount, negCount > 0 ? negCount : 0);
                    table.headerRecord().negCount = negCount;
                    table.headerRecord().tableFlags = tableFlags;

                    std::vector<std::int32_t> expected;
                    if (tableFlags & STASIS_TABLE_S) expected.push_back(0);
                    for (std::int32_t fi = 1; fi <= posCount; ++fi) expected.push_back(fi);
                    if (tableFlags & STASIS_TABLE_K) expected.push_back(-1);
                    for (std::int32_t fi = -2; fi >= -(negCount + 1); --fi) expected.push_back(fi);
                    for (std::int32_t fi : expected) markInUse(table, fi);

                    script.visits.clear();
                    EXPECT_EQ(AllFiDo(stocOf(table), recordVisit, fsbuf, 1),
                              static_cast<std::int32_t>(expected.size()));
                    EXPECT_EQ(script.visits, visitsOf(table, expected));
                    if (!expected.empty()) {
                        EXPECT_EQ(script.fsbufSeen, fsbuf);
                    }
                }
            }
        }
    }
}

// The negative side's bounds are read when the walk gets there: entries a callback brings into
// use on that side while the positive side is walked are visited.
TEST_F(Walk, NegativeSideBoundsAreReadWhenTheWalkReachesIt) {
    TableBuilder table = makeTable(4, 16);
    table.setCounts(2, 3);
    for (std::int32_t fi : {1, 2, -1, -2, -3, -4}) markInUse(table, fi);
    table.headerRecord().negCount = 0;
    script.onVisit = [](StasisStoc *stoc, std::int32_t fi) {
        if (fi != 2) return;
        auto *header = refhost::recordOf<StasisTableHeader>(stoc->header);
        header->tableFlags = STASIS_TABLE_K;
        header->negCount = 3;
    };
    EXPECT_EQ(AllFiDo(stocOf(table), recordVisit, fsbuf, 1), 6);
    EXPECT_EQ(script.visits, visitsOf(table, {1, 2, -1, -2, -3, -4}));
}

TEST_F(NestedWalk, WithoutDescendNestedTablesAreNotWalked) {
    for (std::uint32_t descend : {0u, 2u}) {
        script.visits.clear();
        EXPECT_EQ(AllFiDo(stocOf(outer), recordVisit, fsbuf, descend), 4);
        EXPECT_EQ(script.visits, visitsOf(outer, {1, 2, 3, -2}));
    }
}

// A negative callback result ends the whole walk at once, from any level, and is the answer.
TEST_F(NestedWalk, NegativeResultEndsTheWholeWalk) {
    struct Case {
        const TableBuilder *table;
        std::int32_t fi;
        std::size_t visitsMade;  // in AllFiDo's order
    };
    const Case cases[] = {{&inner, 1, 3}, {&middle, 2, 5}, {&outer, 1, 1}, {&outer, -2, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.visitsMade);
        script.visits.clear();
        script.stopStoc = stocOf(*c.table);
        script.stopFi = c.fi;
        script.stopResult = -7;
        EXPECT_EQ(AllFiDo(stocOf(outer), recordVisit, fsbuf, 1), -7);
        EXPECT_EQ(script.visits.size(), c.visitsMade);
        EXPECT_EQ(script.visits.back(), visitsOf(*c.table, {c.fi}).front());
    }
    script.stopResult = 0;  // zero is a normal result
    script.visits.clear();
    EXPECT_EQ(AllFiDo(stocOf(outer), recordVisit, fsbuf, 1), 4);
    EXPECT_EQ(script.visits.size(), 9u);
}

// Stob flag F set by a flag expression on a stob whose value is no table: the walk does not follow
// a small integer or a byte object.
TEST_F(NestedWalk, FlagFOnAValueThatIsNoTable) {
    ASSERT_EQ(outer.put(3, host.byteObject(12), context), outer.tableObject());
    for (std::int32_t fi : {1, 3}) {
        ASSERT_EQ(primitive(outer, 266, tagged(fi), host.byteObject("=F")), host.falseObject());
        ASSERT_NE(blockOf(outer, fi).flags & STASIS_STOB_F, 0);
    }
    EXPECT_EQ(AllFiDo(stocOf(outer), recordVisit, fsbuf, 1), 4);
    EXPECT_EQ(script.visits.size(), 9u);
}

}  // namespace
