// Flag expressions through primitive 266 (StpFl): every case is one row of one table, with the
// flag word it targets, what the word becomes, the answer, the status code and the debugger line,
// which the cases catch through the platform layer's debug sink; and the library's own letter
// tables. TheFlipper's outcome slots, which need neither, are in flipper_test.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/flag_letters.h"
#include "stoc_fixture.h"

namespace {

using namespace std::string_literals;
using refhost::tagged;
using refhost::TableBuilder;

// Sink callback: `lines` is the vector handed to setDebugSink in SetUp, and each debugger line is
// appended to it as one string.
void collectLine(void *lines, const char *line) {
    static_cast<std::vector<std::string> *>(lines)->push_back(line);
}

// SetUp points the sink at this fixture's `lines`; TearDown clears it so that no later output is
// pushed into a vector that no longer exists.
class FlagExpressions : public stasis::test::StocTest {
protected:
    void SetUp() override { stasis::platform::setDebugSink(collectLine, &lines); }
    void TearDown() override { stasis::platform::setDebugSink(nullptr, nullptr); }

    std::vector<std::string> lines;
};

// The operand picks the word: the true object picks the mode, the false object picks the table
// flags, and a small integer picks that stob; stobNotInUse uses index 5, past the three entries in
// use.
enum class Target { mode, table, stob, stobNotInUse };
// How the expression operand is built from the row's text in OneTableOfCases.
enum class Expr { bytes, extraByte, longObject, smallInteger, pointerObject };
enum class Answer { yes, no, failed };

constexpr std::uint16_t O = STASIS_MODE_O;
constexpr std::uint8_t V = STASIS_STOB_V, C = STASIS_STOB_C, D = STASIS_STOB_D, R = STASIS_STOB_R,
                       F = STASIS_STOB_F;

// One case. `modeAfter` is checked on every row, because setting D in a stob also sets mode D.
struct Row {
    const char *what;
    std::string text;
    Target target;
    std::uint32_t before;     // the target word (for the mode target: the mode)
    std::uint32_t after;
    std::uint16_t modeAfter;  // mode before is O, except for the mode target and where noted
    Answer answer;
    std::int16_t code = 0;
    std::string line = "";
    Expr expr = Expr::bytes;
    std::uint16_t modeBefore = O;
};

// 300 bytes is longer than the 256-byte buffer. "TheFlipper <" takes 12 bytes and ">\n" takes 2,
// so 241 bytes of the rest fit: 12 + 241 + 2 = 255, plus the terminating zero makes 256.
const std::string kLongRest(300, 'x');

// Letters that name no bit act as their own lower-case code. "=AB" ORs 0x61 and 0x62 to give 0x63,
// and "=O" on the table flags gives 0x6F. The long-size row's 65538 is 0x10002, whose low 16 bits
// leave the 2 bytes "=V".
const Row kRows[] = {
    // Setting, clearing and toggling stob flags.
    {"upper case sets", "=VC", Target::stob, 0, V | C, O, Answer::no},
    {"lower case clears", "=c", Target::stob, V | C, V, O, Answer::no},
    {"both cases in one group", "=Vc", Target::stob, C, V, O, Answer::no},
    {"letters naming no stob bit hold their own code", "=AB", Target::stob, 0, 0x63, O, Answer::no},
    {"tilde toggles C and D together", "~CD", Target::stob, C, D, O | STASIS_MODE_D, Answer::no},
    {"tilde toggles with lower case too", "~cd", Target::stob, C | D, 0, O, Answer::no},
    {"newly set D marks the database changed", "=D", Target::stob, 0, D, O | STASIS_MODE_D, Answer::no},
    {"D already set leaves mode alone", "=D", Target::stob, D, D, O, Answer::no},
    {"D cleared leaves mode alone", "=d", Target::stob, D | V, V, O, Answer::no},
    {"an operator inside a group starts it over", "=Vc=R", Target::stob, 0, R, O, Answer::no},
    {"equals and one space changes nothing", "= ", Target::stob, V, V, O, Answer::no},
    {"trailing space", "=F ", Target::stob, 0, F, O, Answer::no},
    {"several groups", "=V ~C =r", Target::stob, R, V | C, O, Answer::no},
    {"works while read-only in a transaction", "=V", Target::stob, 0, V, STASIS_MODE_Y | STASIS_MODE_N,
     Answer::no, 0, "", Expr::bytes, STASIS_MODE_Y | STASIS_MODE_N},

    // Tests: every upper-case bit set and every lower-case bit clear; only the first is recorded.
    {"question with V set and C clear", "?Vc", Target::stob, V, V, O, Answer::yes},
    {"question with C set", "?Vc", Target::stob, V | C, V | C, O, Answer::no},
    {"second question is not recorded", "?Vc ?V", Target::stob, V | C, V | C, O, Answer::no},
    {"second question after a true one", "?V ?C", Target::stob, V, V, O, Answer::yes},
    {"question after a change sees it", "=W ?W", Target::mode, O, O | STASIS_MODE_W, O | STASIS_MODE_W, Answer::yes},

    // The mode word and the table flags.
    {"true operand: O is mode O", "=O", Target::mode, 0, O, O, Answer::no},
    {"false operand: O is no table bit", "=O", Target::table, 0, 0x6F, O, Answer::no},
    {"table letters", "=S ?s", Target::table, STASIS_TABLE_K, STASIS_TABLE_K | STASIS_TABLE_S, O, Answer::no},
    {"mode letters", "=NYH ~T", Target::mode, O | STASIS_MODE_T, O | STASIS_MODE_N | STASIS_MODE_Y | STASIS_MODE_H,
     O | STASIS_MODE_N | STASIS_MODE_Y | STASIS_MODE_H, Answer::no},

    // Invalid operators: the groups before stay applied, the rest is shown and not applied.
    {"group without operator", "=V c", Target::stob, 0, V, O, Answer::no, 0, "TheFlipper <>\n"},
    {"two spaces", "=V  =C", Target::stob, 0, V, O, Answer::no, 0, "TheFlipper <=C>\n"},
    {"leading space", " =V", Target::stob, 0, 0, O, Answer::no, 0, "TheFlipper <=V>\n"},
    {"unknown operator", "#V =C", Target::stob, 0, 0, O, Answer::no, 0, "TheFlipper <=C>\n"},
    {"byte above 0x7F as operator", "\xE9V", Target::stob, 0, 0, O, Answer::no, 0, "TheFlipper <>\n"},
    {"outcome found before the bad group", "?V #V =C", Target::stob, V, V, O, Answer::yes, 0,
     "TheFlipper <=C>\n"},
    {"rest shown up to a zero byte", "#V =C\0=D"s, Target::stob, 0, 0, O, Answer::no, 0, "TheFlipper <=C>\n"},
    {"rest cut to the 256-byte line", "#V " + kLongRest, Target::stob, 0, 0, O, Answer::no, 0,
     "TheFlipper <" + kLongRest.substr(0, 241) + ">\n"},

    // Refusals: nothing changes.
    {"one byte", "=", Target::stob, V, V, O, Answer::failed, STASIS_E_BAD_ARGUMENT},
    {"extra byte counted: one byte", "=V", Target::stob, 0, 0, O, Answer::failed, STASIS_E_BAD_ARGUMENT, "",
     Expr::extraByte},
    {"small integer", "", Target::mode, O, O, O, Answer::failed, STASIS_E_BAD_ARGUMENT, "", Expr::smallInteger},
    {"pointer object", "", Target::table, 0, 0, O, Answer::failed, STASIS_E_BAD_ARGUMENT, "", Expr::pointerObject},
    {"stob not in use", "=V", Target::stobNotInUse, 0, 0, O, Answer::failed, STASIS_E_NOT_IN_USE},

    // Only the low 16 bits of a long size count: 65538 bytes read as 2.
    {"long size", "=V", Target::stob, 0, V, O, Answer::no, 0, "", Expr::longObject},
};

// Counts of 3 and 0 put indices 1 to 3 in use, so kStob is in use and kUnused is not.
TEST_F(FlagExpressions, OneTableOfCases) {
    TableBuilder table = makeTable(4, 24);
    table.setCounts(3, 0);
    constexpr std::int32_t kStob = 2;
    constexpr std::int32_t kUnused = 5;

    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        HostWord expression = 0;
        switch (row.expr) {
        case Expr::bytes: expression = host.byteObject(row.text); break;
        // The extra-byte flag makes an object holding "=" alone count as one byte, which is
        // refused like the one-byte row.
        case Expr::extraByte: expression = host.byteObject(row.text.substr(0, 1), true); break;
        case Expr::longObject:
            // The text "=V" is followed by 65536 '#' bytes. Since only the low 16 bits of the size
            // are read, the '#' bytes are never reached.
            expression = host.byteObject(65538);
            std::memcpy(refhost::recordOf<char>(expression), row.text.data(), row.text.size());
            std::memset(refhost::recordOf<char>(expression) + row.text.size(), '#', 65538 - row.text.size());
            break;
        // A small integer and a pointer array are not byte objects, and both are refused with a
        // bad-argument code.
        case Expr::smallInteger: expression = tagged(0x3D56); break;
        case Expr::pointerObject: expression = host.array(2); break;
        }

        HostWord operand = 0;
        std::uint32_t *word = nullptr;
        // `word` points at the local copy of the starting value and is used only in the failure
        // message.
        std::uint32_t mode = row.modeBefore;
        std::uint32_t tableFlags = 0;
        std::uint32_t stobFlags = 0;
        switch (row.target) {
        case Target::mode: operand = host.trueObject(); mode = row.before; word = &mode; break;
        case Target::table: operand = host.falseObject(); tableFlags = row.before; word = &tableFlags; break;
        case Target::stob: operand = tagged(kStob); stobFlags = row.before; word = &stobFlags; break;
        case Target::stobNotInUse: operand = tagged(kUnused); stobFlags = row.before; word = &stobFlags; break;
        }
        // All three words are written for every row, so each case starts from its own state and
        // nothing left over from the previous row leaks in.
        record().mode = static_cast<std::uint16_t>(mode);
        table.headerRecord().tableFlags = static_cast<std::uint16_t>(tableFlags);
        blockOf(table, kStob).flags = static_cast<std::uint8_t>(stobFlags);
        // Cleared so that only the lines written by this call are compared.
        lines.clear();

        // The operand is A and the expression is B. The fixture reverses them into the host's
        // order.
        const HostWord answer = primitive(table, 266, operand, expression);

        // A refused call answers the context object; otherwise the answer is true only if the
        // first "?" group held.
        const HostWord expectedAnswer = row.answer == Answer::failed ? context
                                        : row.answer == Answer::yes  ? host.trueObject()
                                                                     : host.falseObject();
        EXPECT_EQ(answer, expectedAnswer);
        EXPECT_EQ(record().code, row.code);
        // The target word is read back from the live status record, header or stob block, not from
        // the local copies.
        const std::uint32_t actual = row.target == Target::mode    ? record().mode
                                     : row.target == Target::table ? table.headerRecord().tableFlags
                                                                   : blockOf(table, kStob).flags;
        EXPECT_EQ(actual, row.after) << "target word, before " << *word;
        EXPECT_EQ(record().mode, row.modeAfter);
        // Words the row does not target must stay at the zero they were set to.
        if (row.target != Target::table) {
            EXPECT_EQ(table.headerRecord().tableFlags, 0);
        }
        if (row.target == Target::mode || row.target == Target::table) {
            EXPECT_EQ(blockOf(table, kStob).flags, 0);
        }
        const std::vector<std::string> expectedLines =
            row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line};
        EXPECT_EQ(lines, expectedLines);
        if (!row.line.empty()) {
            // The expected line plus its zero byte must fit the 256-byte buffer, the same limit
            // used in building the long-rest row.
            EXPECT_LE(row.line.size() + 1, 256u) << "the line and its terminating zero fit the buffer";
        }
    }
}

// The letter tables: each letter either names its bits or holds its own lower-case code.
TEST(TheFlipper, LetterTables) {
    // A zero field means the letter names no bits in that table.
    struct Named {
        char letter;
        std::uint32_t mode, table, stob;  // 0: the letter's own code
    };
    const Named named[] = {
        {'C', 0, 0, 0x40},    {'D', 0x0008, 0, 0x04}, {'F', 0, 0, 0x02},      {'H', 0x0200, 0, 0},
        {'K', 0, 0x0002, 0},  {'M', 0x0080, 0, 0},    {'N', 0x0010, 0, 0},    {'O', 0x0001, 0, 0x08},
        {'R', 0, 0, 0x01},    {'S', 0, 0x0001, 0},    {'T', 0x0100, 0, 0},    {'U', 0x0020, 0, 0x20},
        {'V', 0, 0, 0x80},    {'W', 0x0004, 0, 0x10}, {'Y', 0x0002, 0, 0},
    };
    // Each of the 26 letters starts from its own lower-case code, for example 'A' gives 0x61, and
    // the named bits replace that code where given.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::size_t i = static_cast<std::size_t>(letter - 'A');
        const std::uint32_t own = static_cast<std::uint32_t>(letter - 'A' + 'a');
        Named expected{letter, own, own, own};
        for (const Named &n : named) {
            if (n.letter != letter) continue;
            if (n.mode) expected.mode = n.mode;
            if (n.table) expected.table = n.table;
            if (n.stob) expected.stob = n.stob;
        }
        // The library's tables are indexed by letter minus 'A'.
        EXPECT_EQ(stasis::stoc::modeLetters[i], expected.mode) << letter;
        EXPECT_EQ(stasis::stoc::tableLetters[i], expected.table) << letter;
        EXPECT_EQ(stasis::stoc::stobLetters[i], expected.stob) << letter;
    }
}

}  // namespace
