// Walks over a table's entries as a callback sees them: each visit recorded with its Stoc, index and
// block, and a script for what the callback answers or changes on the way. Walk builds flat tables;
// NestedWalk a table that holds another two levels deep.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

#include "stoc_fixture.h"

namespace stasis::test::walk {

using refhost::tagged;
using refhost::TableBuilder;

struct Visit {
    StasisStoc *stoc;
    std::int32_t fi;
    StasisStobBlock *block;
    bool operator==(const Visit &) const = default;
};

inline void PrintTo(const Visit &v, std::ostream *os) { *os << "{stoc " << v.stoc << ", fi " << v.fi << "}"; }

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
inline CallbackScript script;

inline std::int32_t STASIS_STDCALL recordVisit(StasisStoc *stoc, std::int32_t fi,
                                               StasisStobBlock *block, StasisFsbuf *fsbuf) {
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

}  // namespace stasis::test::walk
