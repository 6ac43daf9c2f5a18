// The control entry: command codes and the commands that need no table.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

class ControlCommands : public stasis::test::BoundHost {};

TEST_F(ControlCommands, CommandTextsAndWhatTheyReturn) {
    struct Case {
        const char *command;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"gz", 38},        // byte size of a table header
        {"rz", 20},        // byte size of a status record
        {"gzip", 38},      // only the first two characters count
        {"zg", 0},         // the code is first + 256 * second, so order matters
        {"xx", 0},
        {"qq", 0},
        {"", 0},           // counts as "xx"
        {"g", 0},          // one character counts as "xx"
        {nullptr, 0},      // counts as "xx"
        {"\xE7z", 0},      // characters above 0x7F match no command
        {"g\xFA", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StpStasisMisc(c.command, 1, 2, 3, 4), c.expected) << (c.command ? c.command : "null");
}

}  // namespace
