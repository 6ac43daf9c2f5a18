// Index addressing, validity and the store check: fi2fb, fi2val, checkFix and the primitives that
// rest on them.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "stoc_fixture.h"

namespace {

using refhost::objectSlot;
using refhost::StoreCheckCall;
using refhost::tagged;
using refhost::TableBuilder;

class Addressing : public stasis::test::StocTest {
protected:
    Addressing() { host.recordStoreChecks(true); }
};

std::byte *bodyOf(HostWord object) { return refhost::recordOf<std::byte>(object); }

struct Geometry {
    std::uint16_t pageSize;
    std::uint16_t stride;
};

// Every index next to a page boundary, on both sides, lands on the page and slot that plain
// division gives, for the block and for the value slot; "bg" reports the same side and magnitude.
TEST_F(Addressing, IndicesAroundPageBoundariesOnBothSides) {
    for (const Geometry g : {Geometry{16, 16}, Geometry{16, 24}, Geometry{1, 24}, Geometry{2, 16},
                             Geometry{32768, 16}}) {
        TableBuilder table = makeTable(g.pageSize, g.stride);
        const std::int32_t p = g.pageSize;
        const std::int32_t indices[] = {0,  1,  p - 1,  p,      p + 1,  2 * p - 1, 2 * p,
                                        -1, -2, -p,     -p - 1, -p - 2, -2 * p,    -2 * p - 1};
        for (std::int32_t fi : indices) table.providePagesFor(fi);
        StasisStoc *stoc = stocOf(table);

        for (std::int32_t fi : indices) {
            SCOPED_TRACE(testing::Message() << "P=" << p << " stride=" << g.stride << " fi=" << fi);
            const bool negative = fi < 0;
            const auto magnitude = static_cast<std::uint32_t>(negative ? -fi - 1 : fi);
            const std::uint32_t page = magnitude / g.pageSize;
            const std::uint32_t slot = magnitude % g.pageSize;
            const std::uint32_t blockWord = STASIS_STOC_PAGES + 4 * page + (negative ? 1 : 0);

            EXPECT_EQ(reinterpret_cast<std::byte *>(fi2fb(stoc, fi)),
                      bodyOf(table.stocWord(blockWord)) + slot * g.stride);

            EXPECT_EQ(fi2val(stoc, fi, tagged(fi)), 0u);
            EXPECT_EQ(objectSlot(table.stocWord(blockWord + 2), slot + 1), tagged(fi));
            EXPECT_EQ(fi2val(stoc, fi, 0), tagged(fi));

            EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(fi), 4, 0), negative ? 1 : 0);
            EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(fi), 5, 0),
                      static_cast<std::int32_t>(magnitude));
        }
    }
}

// The worked example with P = 16, in directory words.
TEST_F(Addressing, PageSixteenInDirectoryWords) {
    TableBuilder table = makeTable(16, 24);
    table.setCounts(20, 20);
    StasisStoc *stoc = stocOf(table);
    struct Case {
        std::int32_t fi;
        std::uint32_t blockWord, valueWord, slot;
    };
    for (const Case c : {Case{15, 8, 10, 15}, Case{16, 12, 14, 0}, Case{-16, 9, 11, 15},
                         Case{-17, 13, 15, 0}, Case{0, 8, 10, 0}, Case{-1, 9, 11, 0}}) {
        EXPECT_EQ(reinterpret_cast<std::byte *>(fi2fb(stoc, c.fi)),
                  bodyOf(table.stocWord(c.blockWord)) + 24 * c.slot) << c.fi;
        fi2val(stoc, c.fi, tagged(100 + c.fi));
        EXPECT_EQ(objectSlot(table.stocWord(c.valueWord), c.slot + 1), tagged(100 + c.fi)) << c.fi;
    }
}

// checkFix and the primitives' view of it (269 with selector 0 checks the index and does nothing
// else), for entries 0 and -1 by the table flags, and both counts at and past their limits.
TEST_F(Addressing, ValidityOfIndices) {
    struct Case {
        std::uint16_t tableFlags;
        std::int32_t posCount, negCount, fi;
        bool valid;
    };
    const Case cases[] = {
        {0, 5, 3, 0, false},
        {STASIS_TABLE_S, 0, 0, 0, true},
        {STASIS_TABLE_K, 0, 0, 0, false},
        {0, 5, 3, -1, false},
        {STASIS_TABLE_K, 0, 0, -1, true},
        {STASIS_TABLE_S, 5, 3, -1, false},
        {0, 5, 0, 1, true},
        {0, 5, 0, 5, true},
        {0, 5, 0, 6, false},
        {0, 0, 0, 1, false},
        {0, -3, 0, 1, false},
        {0, 0, 0, -2, false},   // negCount 0: nothing below -1
        {0, 0, 3, -2, true},
        {0, 0, 3, -4, true},
        {0, 0, 3, -5, false},
        {0, 0, -1, -2, false},  // a negative count is no count
        {0, 0, 0, 17, false},
        {0, 0, 0, -17, false},
    };
    TableBuilder table = makeTable(4, 16);
    table.setCounts(6, 4);
    StasisStoc *stoc = stocOf(table);
    StasisTableHeader &header = table.headerRecord();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags=" << c.tableFlags << " pos=" << c.posCount
                                        << " neg=" << c.negCount << " fi=" << c.fi);
        header.tableFlags = c.tableFlags;
        header.posCount = c.posCount;
        header.negCount = c.negCount;

        record().code = 0;
        EXPECT_EQ(checkFix(stoc, c.fi), c.valid ? 1 : 0);
        EXPECT_EQ(record().code, c.valid ? 0 : STASIS_E_NOT_IN_USE);

        const HostWord answer = primitive(table, 269, tagged(c.fi), host.nil(), tagged(0));
        EXPECT_EQ(answer, c.valid ? host.nil() : context);
        EXPECT_EQ(record().code, c.valid ? 0 : STASIS_E_NOT_IN_USE);
    }

    // The extreme ends of both sides, which no table reaches with pages.
    header.posCount = INT32_MAX;
    header.negCount = INT32_MAX;
    EXPECT_EQ(checkFix(stoc, INT32_MAX), 1);
    EXPECT_EQ(checkFix(stoc, INT32_MIN), 1);
    header.negCount = INT32_MAX - 1;
    EXPECT_EQ(checkFix(stoc, INT32_MIN), 0);
}

// The store check runs after a value is stored, for object references only, unless mode bit
// 0x0040 turns it off; it is reported against the value page.
TEST_F(Addressing, StoreCheckAfterStoringObjectReferencesOnly) {
    TableBuilder table = makeTable(16, 24);
    table.setCounts(3, 0);
    const HostWord valuePage = table.stocWord(10);
    const HostWord object = host.byteObject(4);
    struct Case {
        const char *what;
        HostWord value;
        std::uint16_t extraMode;
        bool checked;
    };
    const Case cases[] = {
        {"small integer", tagged(7), 0, false},
        {"negative small integer", tagged(-1), 0, false},
        {"nil", host.nil(), 0, false},
        {"true", host.trueObject(), 0, false},
        {"false", host.falseObject(), 0, false},
        {"byte object", object, 0, true},
        {"table object", table.tableObject(), 0, true},
        {"object, checks off", object, STASIS_MODE_NO_STORE_CHECK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record().mode = static_cast<std::uint16_t>(STASIS_MODE_O | c.extraMode);
        const std::vector<StoreCheckCall> expected =
            c.checked ? std::vector<StoreCheckCall>{{valuePage, c.value}} : std::vector<StoreCheckCall>{};

        host.clearStoreChecks();
        EXPECT_EQ(primitive(table, 268, c.value, tagged(1)), table.tableObject());
        EXPECT_EQ(host.storeChecks(), expected) << "primitive 268";

        for (std::int32_t selector : {2, 3}) {
            host.clearStoreChecks();
            primitive(table, 269, tagged(1), c.value, tagged(selector));
            EXPECT_EQ(host.storeChecks(), expected) << "primitive 269 selector " << selector;
        }

        host.clearStoreChecks();
        EXPECT_EQ(fi2val(stocOf(table), 2, c.value), 0u);
        EXPECT_EQ(host.storeChecks(), expected) << "fi2val";
    }
}

// Reading values, dropping them (nil is stored), flag expressions and the table commands report
// no store.
TEST_F(Addressing, NoStoreCheckWhereNothingIsStoredButNil) {
    TableBuilder table = makeTable(16, 24);
    table.setCounts(3, 0);
    const HostWord object = host.byteObject(4);
    ASSERT_EQ(primitive(table, 268, object, tagged(1)), table.tableObject());
    host.clearStoreChecks();

    EXPECT_EQ(primitive(table, 267, tagged(1)), object);
    EXPECT_EQ(primitive(table, 269, tagged(1), host.nil(), tagged(1)), object);
    EXPECT_EQ(fi2val(stocOf(table), 1, 0), object);
    primitive(table, 266, tagged(1), host.byteObject("=W"));
    StpStasisMisc("bg", table.stoc(), 1, 0, 0);
    primitive(table, 269, tagged(1), host.nil(), tagged(5));  // drops the dirty value: stores nil
    EXPECT_EQ(fi2val(stocOf(table), 1, 0), host.nil());
    EXPECT_TRUE(host.storeChecks().empty());
}

}  // namespace
