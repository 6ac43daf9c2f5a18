// The walk's order bits (FiDo, which AllFiDo calls with order 1): entries not in use visited only
// when every entry is asked, nested tables walked after their entry or before it, and the flags of
// an entry read after its visit.

#include <gtest/gtest.h>

#include <vector>

#include "table/walk.h"
#include "walk_fixture.h"

namespace {

using namespace stasis::test::walk;
using stasis::stoc::FiDo;

// Without order bit 1 only entries with V are visited (and counted); with it, every entry.
TEST_F(Walk, EntriesNotInUseAreSkippedUnlessEveryEntryIsAsked) {
    TableBuilder table = makeTable(4, 24);
    table.setCounts(6, 3);
    table.headerRecord().tableFlags = STASIS_TABLE_S | STASIS_TABLE_K;
    for (std::int32_t fi : {1, 4, 5, -1, -4}) markInUse(table, fi);

    const std::vector<std::int32_t> all = {0, 1, 2, 3, 4, 5, 6, -1, -2, -3, -4};
    const std::vector<std::int32_t> inUse = {1, 4, 5, -1, -4};
    for (std::uint32_t order : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(order);
        script.visits.clear();
        const auto &expected = (order & 2) != 0 ? all : inUse;
        EXPECT_EQ(FiDo(stocOf(table), recordVisit, fsbuf, 1, order), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(script.visits, visitsOf(table, expected));
    }
}

TEST_F(NestedWalk, BothOrders) {
    EXPECT_EQ(AllFiDo(stocOf(outer), recordVisit, fsbuf, 1), 4);
    EXPECT_EQ(script.visits, concat({visitsOf(outer, {1}), visitsOf(middle, {1}), innerVisits(),
                                     visitsOf(middle, {2, 3}), visitsOf(outer, {2, 3, -2})}));

    script.visits.clear();
    EXPECT_EQ(FiDo(stocOf(outer), recordVisit, fsbuf, 1, 0), 4);
    EXPECT_EQ(script.visits, concat({visitsOf(outer, {1, 2}), visitsOf(middle, {1, 2}), innerVisits(),
                                     visitsOf(middle, {3}), visitsOf(outer, {3, -2})}));
}

// Order bit 1 asks for every entry of the table walked, not of the nested ones.
TEST_F(NestedWalk, EveryEntryIsAskedOfTheTopLevelOnly) {
    blockOf(middle, 3).flags = 0;
    EXPECT_EQ(FiDo(stocOf(outer), recordVisit, fsbuf, 1, 3), 4);
    EXPECT_EQ(script.visits, concat({visitsOf(outer, {1}), visitsOf(middle, {1}), innerVisits(),
                                     visitsOf(middle, {2}), visitsOf(outer, {2, 3, -2})}));
}

// Visiting first (order 0), the nested step reads the entry's flags after the callback: a callback
// that drops the cache of the entry keeps the walk out of its table.
TEST_F(NestedWalk, NestedStepReadsTheFlagsAfterTheVisit) {
    script.clearStoc = stocOf(outer);
    script.clearFi = 2;
    EXPECT_EQ(FiDo(stocOf(outer), recordVisit, fsbuf, 1, 0), 4);
    EXPECT_EQ(script.visits, visitsOf(outer, {1, 2, 3, -2}));
}

}  // namespace
