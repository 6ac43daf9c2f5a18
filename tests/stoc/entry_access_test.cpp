// Reading and writing single entries through primitives 267 (StpStocAtFi), 268 (StpStocAtFiPut)
// and 269 (StpStocCacheCtrl).

#include <gtest/gtest.h>

#include "stoc_fixture.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;

class EntryAccess : public stasis::test::StocTest {
protected:
    TableBuilder table = makeTable(8, 24);
    HostWord value = host.byteObject(4);

    void SetUp() override { table.setCounts(10, 10); }

    HostWord atFi(std::int32_t fi) { return primitive(table, 267, tagged(fi)); }
    HostWord put(std::int32_t fi, HostWord v) { return primitive(table, 268, v, tagged(fi)); }
    HostWord cacheCtrl(std::int32_t fi, HostWord v, std::int32_t selector) {
        return primitive(table, 269, tagged(fi), v, tagged(selector), tagged(99));
    }
    std::uint8_t flags(std::int32_t fi) { return blockOf(table, fi).flags; }
};

TEST_F(EntryAccess, PutThenReadBackOnBothSidesAndTheSpecialEntries) {
    for (std::int32_t fi : {1, 10, 8, -2, -11, 0, -1}) {
        SCOPED_TRACE(fi);
        const HostWord v = host.byteObject(4);
        record().mode = STASIS_MODE_O;
        EXPECT_EQ(put(fi, v), table.tableObject()) << "268 answers the receiver";
        EXPECT_EQ(record().code, 0);
        EXPECT_EQ(flags(fi), STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D);
        EXPECT_EQ(record().mode, STASIS_MODE_O | STASIS_MODE_D);
        EXPECT_EQ(atFi(fi), v);
        EXPECT_EQ(record().code, 0);
    }
}

TEST_F(EntryAccess, PutBringsEntriesZeroAndMinusOneIntoUse) {
    EXPECT_EQ(atFi(0), context);
    EXPECT_EQ(record().code, STASIS_E_NOT_IN_USE);
    EXPECT_EQ(checkFix(stocOf(table), -1), 0);

    put(0, value);
    EXPECT_EQ(table.headerRecord().tableFlags, STASIS_TABLE_S);
    put(-1, tagged(5));
    EXPECT_EQ(table.headerRecord().tableFlags, STASIS_TABLE_S | STASIS_TABLE_K);
    EXPECT_EQ(atFi(0), value);
    EXPECT_EQ(atFi(-1), tagged(5));
}

// Stob flag F says "the value is a table object": its class word is the second word of the
// call's context object. Storing anything else clears it again.
TEST_F(EntryAccess, NestedTableFlagFollowsTheStoredValue) {
    TableBuilder inner = table.nested(4, 16);
    struct Step {
        const char *what;
        HostWord value;
        bool nested;
    };
    const Step steps[] = {
        {"table object", inner.tableObject(), true},
        {"byte object", value, false},
        {"table object again", inner.tableObject(), true},
        {"small integer", tagged(3), false},
        {"receiver of another class", host.receiver(status, inner.stoc()), false},
        {"nil", host.nil(), false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        put(3, s.value);
        EXPECT_EQ((flags(3) & STASIS_STOB_F) != 0, s.nested) << "put";
        cacheCtrl(4, s.value, 2);
        EXPECT_EQ((flags(4) & STASIS_STOB_F) != 0, s.nested) << "selector 2";
        cacheCtrl(5, s.value, 3);
        EXPECT_EQ((flags(5) & STASIS_STOB_F) != 0, s.nested) << "selector 3";
    }
}

// Before any primitive call there is no context object: a put through the export works and marks
// nothing as a nested table instead of reading a class from address 0. The fixture starts from the
// library as loaded and builds its table without a primitive call, so no context is known yet.
TEST_F(EntryAccess, PutThroughTheExportBeforeAnyPrimitiveCall) {
    TableBuilder inner = table.nested(4, 16);
    EXPECT_EQ(StpStocAtFiPut(stocOf(table), 2, inner.tableObject()), 0);
    EXPECT_EQ(record().code, 0);
    EXPECT_EQ(flags(2), STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D);
}

// A refused put changes nothing: not the slot, not the flags, not mode D.
TEST_F(EntryAccess, PutRefusals) {
    struct Case {
        std::uint16_t mode;
        std::int32_t fi;
        std::int16_t code;
    };
    const Case cases[] = {
        {0, 1, STASIS_E_NOT_OPEN},
        {STASIS_MODE_Y, 1, STASIS_E_NOT_OPEN},
        {STASIS_MODE_O | STASIS_MODE_Y, 1, STASIS_E_NOT_OPEN},
        {STASIS_MODE_O | STASIS_MODE_Y | STASIS_MODE_N, 1, STASIS_E_NOT_OPEN},  // -3 before -19
        {STASIS_MODE_O | STASIS_MODE_N, 1, STASIS_E_IN_FREEZE},
        {STASIS_MODE_O | STASIS_MODE_N, 11, STASIS_E_IN_FREEZE},                  // -19 before -18
        {STASIS_MODE_O, 11, STASIS_E_NOT_IN_USE},
        {STASIS_MODE_O, -12, STASIS_E_NOT_IN_USE},
        {STASIS_MODE_O | STASIS_MODE_N, 0, STASIS_E_IN_FREEZE},
        {STASIS_MODE_Y, -1, STASIS_E_NOT_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode=" << c.mode << " fi=" << c.fi);
        table.providePagesFor(c.fi);
        record().mode = c.mode;
        const HostWord before = fi2val(stocOf(table), c.fi, 0);
        EXPECT_EQ(put(c.fi, value), context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(fi2val(stocOf(table), c.fi, 0), before);
        EXPECT_EQ(flags(c.fi), 0);
        EXPECT_EQ(record().mode, c.mode);
        EXPECT_EQ(table.headerRecord().tableFlags, 0);
    }
}

TEST_F(EntryAccess, ReadRefusals) {
    put(1, value);
    put(2, value);
    put(3, value);
    blockOf(table, 2).flags |= STASIS_STOB_U;                       // a blob
    blockOf(table, 3).flags &= static_cast<std::uint8_t>(~STASIS_STOB_C);  // not cached
    struct Case {
        std::uint16_t mode;
        std::int32_t fi;
        std::int16_t code;
    };
    const Case cases[] = {
        {STASIS_MODE_O, 11, STASIS_E_NOT_IN_USE},
        {STASIS_MODE_O | STASIS_MODE_N, 11, STASIS_E_NOT_IN_USE},  // -18 before -19
        {STASIS_MODE_O | STASIS_MODE_N, 1, STASIS_E_IN_FREEZE},
        {STASIS_MODE_O, 2, STASIS_E_NOT_CACHED},
        {STASIS_MODE_O, 3, STASIS_E_NOT_CACHED},
        {STASIS_MODE_O | STASIS_MODE_N, 2, STASIS_E_IN_FREEZE},    // -19 before -8
        {0, 1, 0},                                                 // reads need no open database
        {STASIS_MODE_Y, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode=" << c.mode << " fi=" << c.fi);
        record().mode = c.mode;
        EXPECT_EQ(atFi(c.fi), c.code == 0 ? value : context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(StpStocAtFi(stocOf(table), c.fi), c.code == 0 ? value : 0u) << "the export";
    }
}

// Every selector from one starting state: what it answers, what the slot and the flags become.
// None of them touches V, mode or tableFlags, or minds O, Y and N.
TEST_F(EntryAccess, CacheControlSelectors) {
    const HostWord other = host.byteObject(8);
    constexpr std::uint8_t V = STASIS_STOB_V, C = STASIS_STOB_C, D = STASIS_STOB_D, F = STASIS_STOB_F;
    struct Case {
        std::int32_t selector;
        std::uint8_t flagsBefore;
        enum { kNil, kOld } answer;
        HostWord slotAfter;  // 0: unchanged
        std::uint8_t flagsAfter;
    };
    const Case cases[] = {
        {0, V | C | D, Case::kNil, 0, V | C | D},
        {1, V, Case::kOld, 0, V},                        // flags not consulted
        {2, V | C | D | F, Case::kOld, other, V | C | D},  // F follows the new value
        {3, V | D, Case::kNil, other, V | C | D},
        {4, V | C, Case::kNil, host.nil(), V},           // clean value dropped
        {4, V | C | D, Case::kNil, 0, V | C | D},        // dirty value kept
        {4, V | C | F, Case::kNil, 0, V | C | F},        // nested table kept
        {5, V | C | D, Case::kNil, host.nil(), V},       // dirty value dropped, D forgotten
        {5, V | C, Case::kNil, 0, V | C},
        {5, V | C | D | F, Case::kNil, 0, V | C | D | F},
        {6, V | C | D, Case::kNil, 0, V | C | D},
        {0x10003, V, Case::kNil, other, V | C},          // low 16 bits: selector 3
        {-1, V | C, Case::kNil, 0, V | C},               // 0xFFFF
    };
    for (const Case &c : cases) {
        for (std::uint16_t mode : {std::uint16_t{STASIS_MODE_O}, std::uint16_t{STASIS_MODE_Y | STASIS_MODE_N}}) {
            SCOPED_TRACE(testing::Message() << "selector " << c.selector << " flags " << int(c.flagsBefore)
                                            << " mode " << mode);
            fi2val(stocOf(table), 6, value);
            blockOf(table, 6).flags = c.flagsBefore;
            record().mode = mode;
            const HostWord answer = cacheCtrl(6, other, c.selector);
            EXPECT_EQ(record().code, 0);
            EXPECT_EQ(answer, c.answer == Case::kOld ? value : host.nil());
            EXPECT_EQ(fi2val(stocOf(table), 6, 0), c.slotAfter == 0 ? value : c.slotAfter);
            EXPECT_EQ(blockOf(table, 6).flags, c.flagsAfter);
            EXPECT_EQ(record().mode, mode);
            EXPECT_EQ(table.headerRecord().tableFlags, 0);
        }
    }
    EXPECT_EQ(cacheCtrl(11, other, 1), context);
    EXPECT_EQ(record().code, STASIS_E_NOT_IN_USE);
}

// The round trip that ties the selectors to the readers.
TEST_F(EntryAccess, DroppingAPutValue) {
    put(7, value);
    cacheCtrl(7, host.nil(), 4);
    EXPECT_EQ(atFi(7), value) << "selector 4 leaves a dirty stob alone";
    cacheCtrl(7, host.nil(), 5);
    EXPECT_EQ(atFi(7), context);
    EXPECT_EQ(record().code, STASIS_E_NOT_CACHED);
    EXPECT_EQ(flags(7), STASIS_STOB_V);
}

}  // namespace
