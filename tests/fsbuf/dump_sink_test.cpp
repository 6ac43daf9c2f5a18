// The dump line, captured through the platform layer's debug sink and compared byte for byte.
#include <vector>

#include "fsbuf_faults.h"
#include "platform/platform.h"

namespace stasis::fsbuf::test {
namespace {

// One dump case: the record fields the test sets by hand and the exact line, newline included,
// that the dump must print for them.
struct DumpCase {
    const char *name;
    std::uint32_t capacity;
    std::uint32_t bufPos;
    std::uint32_t cur;
    std::uint32_t valid;
    std::uint16_t dirtyLen;
    const char *expected;
};

class Dump : public FsbufTest, public ::testing::WithParamInterface<DumpCase> {};

// Debug sink callback: context is the vector handed to setDebugSink, and each line the sink
// receives is appended to it in order.
void collect(void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

TEST_P(Dump, PrintsPositionsAndTheFirstTenBufferBytes) {
    const DumpCase &c = GetParam();
    StasisFsbuf *fsbuf = memoryOnly(c.capacity);
    const std::string letters = patternBytes(c.capacity);
    // The buffer bytes start at byte 28 of the record, so the letters A, B, C… fill the buffer and
    // appear in the dump as 41 42 43…
    std::copy(letters.begin(), letters.end(), reinterpret_cast<char *>(fsbuf) + 28);
    fsbuf->bufPos = c.bufPos;
    fsbuf->cur = c.cur;
    fsbuf->valid = c.valid;
    fsbuf->dirtyLen = c.dirtyLen;

    std::vector<std::string> lines;
    platform::setDebugSink(collect, &lines);
    // Sub-command 9 of StpFsbufMisc must print the same line as StpFsbufDump, hence two equal
    // lines.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 9, 0), 0);
    StpFsbufDump(fsbuf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.expected);
    EXPECT_EQ(lines[1], c.expected);
}

// The second number is bufPos + cur (4096 + 3 = 4099); '*' marks any non-zero dirtyLen, even a
// partial 3; fewer bytes print when the capacity is under ten; 0xFFFFFFF0 prints as -016.
INSTANTIATE_TEST_SUITE_P(
    Fsbuf, Dump,
    ::testing::Values(
        DumpCase{"DirtyWithAFullBuffer", 100, 0, 12, 100, 0xFFFF,
                 "fb 0000 0012 012 v100 * . 41 42 43 44 45 . 46 47 48 49 4A\n"},
        DumpCase{"CleanWithBytesBeyondValid", 16, 4096, 3, 2, 0,
                 "fb 4096 4099 003 v002 - . 41 42 43 44 45 . 46 47 48 49 4A\n"},
        DumpCase{"PartialRangeCountsAsDirty", 10, 7, 0, 0, 3,
                 "fb 0007 0007 000 v000 * . 41 42 43 44 45 . 46 47 48 49 4A\n"},
        DumpCase{"CapacitySix", 6, 0, 0, 6, 0, "fb 0000 0000 000 v006 - . 41 42 43 44 45 . 46\n"},
        DumpCase{"CapacityFive", 5, 0, 0, 0, 0, "fb 0000 0000 000 v000 - . 41 42 43 44 45 .\n"},
        DumpCase{"CapacityTwo", 2, 0, 1, 2, 0xFFFF, "fb 0000 0001 001 v002 * . 41 42 .\n"},
        DumpCase{"CapacityZero", 0, 0, 0, 0, 0, "fb 0000 0000 000 v000 - . .\n"},
        DumpCase{"WideNumbers", 12, 123456789, 1000, 12345, 0,
                 "fb 123456789 123457789 1000 v12345 - . 41 42 43 44 45 . 46 47 48 49 4A\n"},
        DumpCase{"PositionsAboveTwoGiBPrintSigned", 12, 0xFFFFFFF0u, 0, 0, 0,
                 "fb -016 -016 000 v000 - . 41 42 43 44 45 . 46 47 48 49 4A\n"}),
    CaseName{});

}  // namespace
}  // namespace stasis::fsbuf::test
