// The walk over all entries (AllFiDo, and FiDo with both order bits): which entries it visits, in
// which order, with which blocks, and how it descends into nested tables.

#include <gtest/gtest.h>

#include <vector>

#include "table/walk.h"
#include "stoc_fixture.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;
using stasis::stoc::FiDo;

struct Visit {
    StasisStoc *stoc;
    std::int32_t fi;
    StasisStobBlock *block;
    bool operator==(const Visit &) const = default;
};

void PrintTo(const Visit &v, std::ostream *os) { *os << "{stoc " << v.stoc << ", fi " << v.fi << "}"; }

// What the callback sees and does. The callback cannot capture, so the test sets this up.
struct CallbackScript {
    std::vector<Visit> visits;
    StasisFsbuf *fsbufSeen = nullptr;
    StasisStoc *stopStoc = nullptr;  // answer `stopResult` at (stopStoc, stopFi)
    std::int32_t stopFi = 0;
    std::int32_t stopResult = 0;
    StasisStoc *clearStoc = nullptr;  // clear stob flag C of (clearStoc, clearFi) when visiting it
    std::int32_t clearFi = 0;
    void (*onVisit)(StasisStoc *stoc, std::int32_t fi) = nullptr;
};
CallbackScript script;

std::int32_t STASIS_STDCALL recordVisit(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                        StasisFsbuf *fsbuf) {
    script.visits.push_back({stoc, fi, block});
    script.fsbufSeen = fsbuf;
    if (stoc == script.clearStoc && fi == script.clearFi)
        block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_C);
    if (script.onVisit != nullptr) script.onVisit(stoc, fi);
    if (stoc == script.stopStoc && fi == script.stopFi) return script.stopResult;
    return 1;
}

class Walk : public stasis::test::StocTest {
protected:
    void SetUp() override { script = CallbackScript{}; }

    StasisFsbuf *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(16));

    // The visits a walk over `table` makes to the given indices, in the given order.
    static std::vector<Visit> visitsOf(const TableBuilder &table, const std::vector<std::int32_t> &indices) {
        std::vector<Visit> visits;
        for (std::int32_t fi : indices) visits.push_back({stocOf(table), fi, fi2fb(stocOf(table), fi)});
        return visits;
    }

    static void markInUse(const TableBuilder &table, std::int32_t fi) {
        blockOf(table, fi).flags = static_cast<std::uint8_t>(blockOf(table, fi).flags | STASIS_STOB_V);
    }
};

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

// Tables held as cached values are walked after their entry (order 0) or before it (order 1, the
// order AllFiDo uses), two levels deep; their visits are not counted at the outer level.
class NestedWalk : public Walk {
protected:
    TableBuilder outer = makeTable(4, 24);
    TableBuilder middle = outer.nested(2, 16);
    TableBuilder inner = outer.nested(8, 24);

    void SetUp() override {
        Walk::SetUp();
        outer.setCounts(3, 1);
        middle.setCounts(3, 0);
        inner.setCounts(2, 0);
        for (std::int32_t fi : {1, 3, -2}) ASSERT_EQ(outer.put(fi, tagged(fi), context), outer.tableObject());
        for (std::int32_t fi : {1, 3}) ASSERT_EQ(middle.put(fi, tagged(fi), context), middle.tableObject());
        for (std::int32_t fi : {1, 2}) ASSERT_EQ(inner.put(fi, tagged(fi), context), inner.tableObject());
        ASSERT_EQ(middle.put(2, inner.tableObject(), context), middle.tableObject());
        ASSERT_EQ(outer.put(2, middle.tableObject(), context), outer.tableObject());
        ASSERT_NE(blockOf(outer, 2).flags & STASIS_STOB_F, 0);
        ASSERT_NE(blockOf(middle, 2).flags & STASIS_STOB_F, 0);
    }

    std::vector<Visit> innerVisits() const { return visitsOf(inner, {1, 2}); }
    std::vector<Visit> concat(std::initializer_list<std::vector<Visit>> parts) const {
        std::vector<Visit> all;
        for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }
};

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

// Visiting first (order 0), the nested step reads the entry's flags after the callback: a callback
// that drops the cache of the entry keeps the walk out of its table.
TEST_F(NestedWalk, NestedStepReadsTheFlagsAfterTheVisit) {
    script.clearStoc = stocOf(outer);
    script.clearFi = 2;
    EXPECT_EQ(FiDo(stocOf(outer), recordVisit, fsbuf, 1, 0), 4);
    EXPECT_EQ(script.visits, visitsOf(outer, {1, 2, 3, -2}));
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
