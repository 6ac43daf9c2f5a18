// Primitive 270 (StpStocSetPosStob): which of a stob's positions it chooses, and the Fsbuf it
// positions just past the value record's two-byte head.

#include <gtest/gtest.h>


#include <vector>

#include "stoc_fixture.h"
#include "temp_dir.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;

constexpr std::uint32_t kFsbufCapacity = 4096;

class ValuePosition : public stasis::test::StocTest {
protected:
    StasisFsbuf *fsbufOf(const TableBuilder &table) {
        return refhost::recordOf<StasisFsbuf>(table.parts().fsbuf);
    }
    TableBuilder makeStreamTable(std::uint16_t stride) {
        TableBuilder table(host, 8, stride, {status, host.fsbufObject(kFsbufCapacity), host.fzbufObject(64)});
        StpFsbufInit(fsbufOf(table), 0);  // memory-only: the buffer is the whole stream
        table.setCounts(4, 0);
        return table;
    }
};

TEST_F(ValuePosition, ChoosesThePairAndTheMember) {
    constexpr std::uint8_t V = STASIS_STOB_V, D = STASIS_STOB_D, O = STASIS_STOB_O, F = STASIS_STOB_F;
    constexpr std::uint16_t W = STASIS_MODE_W;
    enum Pick { kValPos, kValPosNew, kAltPos, kAltPosNew, kNone };
    struct Case {
        const char *what;
        int stride;
        std::uint8_t flags;
        std::uint16_t mode;
        Pick pick;
        bool nested = false;
    };
    const Case cases[] = {
        {"committed", 24, V, 0, kValPos},
        {"dirty, but mode W clear: committed", 24, V | D, 0, kValPos},
        {"dirty under mode W: new", 24, V | D, W, kValPosNew},
        {"mode W, clean stob: committed", 24, V, W, kValPos},
        {"alternate pair", 24, V | O, 0, kAltPos},
        {"alternate pair, dirty under W", 24, V | O | D, W, kAltPosNew},
        {"nested table answers true", 24, V | F, 0, kValPos, true},
        {"12-byte block", 16, V | D, W, kValPosNew},
        {"12-byte block has no alternate pair", 16, V | O, 0, kNone},
        {"mode flags other than W do not matter", 16, V | D,
         STASIS_MODE_O | STASIS_MODE_Y | STASIS_MODE_N | STASIS_MODE_U, kValPos},
    };
    const std::uint32_t positions[] = {100, 200, 300, 400};  // valPos, valPosNew, altPos, altPosNew
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableBuilder table = makeStreamTable(static_cast<std::uint16_t>(c.stride));
        // The block after the one read, so that a 12-byte block read as 20 bytes would find these.
        auto *next = reinterpret_cast<StasisStobBlockAlt *>(fi2fb(stocOf(table), 3));
        next->recPos = 1000;
        next->valPos = 1004;
        auto *block = reinterpret_cast<StasisStobBlockAlt *>(fi2fb(stocOf(table), 2));
        block->flags = c.flags;
        block->valPos = positions[0];
        block->valPosNew = positions[1];
        if (c.stride == 24) {
            block->altPos = positions[2];
            block->altPosNew = positions[3];
        }
        record().mode = c.mode;
        StpFsbufSetPos(fsbufOf(table), 7);

        const HostWord answer = primitive(table, 270, tagged(2));
        if (c.pick == kNone) {
            EXPECT_EQ(answer, context);
            EXPECT_EQ(record().code, STASIS_E_MARKER);
            EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), 7u) << "the Fsbuf stays where it was";
        } else {
            EXPECT_EQ(answer, c.nested ? host.trueObject() : host.falseObject());
            EXPECT_EQ(record().code, 0);
            EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), positions[c.pick] + 2);
        }
        EXPECT_EQ(block->flags, c.flags);
        EXPECT_EQ(record().mode, c.mode);
    }
}

TEST_F(ValuePosition, Failures) {
    TableBuilder table = makeStreamTable(24);
    StasisStobBlock &block = blockOf(table, 1);
    block.flags = STASIS_STOB_V | STASIS_STOB_D;
    StpFsbufSetPos(fsbufOf(table), 7);
    struct Case {
        const char *what;
        std::int32_t fi;
        std::uint32_t valPos, valPosNew;
        std::uint16_t mode;
        std::int16_t code;
    };
    const Case cases[] = {
        {"index not in use", 5, 100, 100, 0, STASIS_E_NOT_IN_USE},
        {"no committed position", 1, 0, 100, 0, STASIS_E_MARKER},
        {"no new position under W", 1, 100, 0, STASIS_MODE_W, STASIS_E_MARKER},
        // The Fsbuf's own refusal becomes the status code: past the end of a memory-only stream.
        {"Fsbuf refuses the position", 1, kFsbufCapacity - 1, 0, 0, STASIS_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        block.valPos = c.valPos;
        block.valPosNew = c.valPosNew;
        record().mode = c.mode;
        EXPECT_EQ(primitive(table, 270, tagged(c.fi)), context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), 7u);
    }
}

// The host's way of reading a value back: position at the stob, then read the value's bytes.
TEST_F(ValuePosition, ReadsTheValueFromTheDatabaseFile) {
    stasis::test::TempDir dir;
    const stasis::test::Handle fd = stasis::test::openFile(dir.file("db"));
    const unsigned char record[] = {0xFD, 3, 'v', 'a', 'l'};
    ASSERT_EQ(stasis::test::writeAt(fd, record, sizeof record, 64), static_cast<std::int64_t>(sizeof record));

    TableBuilder table = makeStreamTable(24);
    StpFsbufInit(fsbufOf(table), fd);
    ASSERT_EQ(table.put(1, tagged(9), context), table.tableObject());
    blockOf(table, 1).valPos = 64;

    EXPECT_EQ(primitive(table, 270, tagged(1)), host.falseObject());
    EXPECT_EQ(StpFsbufGetByte(fsbufOf(table)), 'v');
    EXPECT_EQ(StpFsbufGetByte(fsbufOf(table)), 'a');
    stasis::test::closeFile(fd);
}

// In strict mode the position comes from the file and is trusted only once the bytes there are a
// value record's head: the mark 0xFD and a class from 1 to 217. Otherwise the host is told, and
// nothing is read for a value. Without strict mode the head is not looked at.
TEST_F(ValuePosition, StrictModeChecksTheMarkAndClassAtThePosition) {
    struct Case {
        const char *what;
        std::vector<unsigned char> head;  // at 64; empty: the position lies beyond the file
        std::uint16_t mode;
        std::int16_t code;
    };
    const Case cases[] = {
        {"a value record", {0xFD, 3}, STASIS_MODE_T, 0},
        {"the largest class", {0xFD, 217}, STASIS_MODE_T, 0},
        {"a stob record's mark", {0xFF, 3}, STASIS_MODE_T, STASIS_E_MARKER},
        {"class 0", {0xFD, 0}, STASIS_MODE_T, STASIS_E_MARKER},
        {"class 218", {0xFD, 218}, STASIS_MODE_T, STASIS_E_MARKER},
        {"beyond the end of the file", {}, STASIS_MODE_T, STASIS_E_READ},
        {"not strict: the head is not read", {0xFF, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stasis::test::TempDir dir;
        const stasis::test::Handle fd = stasis::test::openFile(dir.file("db"));
        std::vector<unsigned char> bytes(64, 0);
        bytes.insert(bytes.end(), c.head.begin(), c.head.end());
        if (!c.head.empty()) bytes.insert(bytes.end(), {'v', 'a', 'l'});
        ASSERT_EQ(stasis::test::writeAt(fd, bytes.data(), bytes.size(), 0), static_cast<std::int64_t>(bytes.size()));

        TableBuilder table = makeStreamTable(24);
        StpFsbufInit(fsbufOf(table), fd);
        record().mode = static_cast<std::uint16_t>(STASIS_MODE_O | c.mode);
        ASSERT_EQ(table.put(1, tagged(9), context), table.tableObject());
        blockOf(table, 1).valPos = 64;

        const HostWord answer = primitive(table, 270, tagged(1));
        EXPECT_EQ(record().code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(answer, host.falseObject());
            EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), 66u);
        } else {
            EXPECT_EQ(answer, context);
        }
        stasis::test::closeFile(fd);
    }
}

}  // namespace
