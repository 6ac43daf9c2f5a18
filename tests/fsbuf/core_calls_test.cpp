// Binding, positioning, write-back and refill as the system sees them: the system calls each
// costs, counted through the fault injector, and the range a partial write-back writes.
#include <cstring>

#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, FirstGetRefillsOneFullBufferFromPositionZero) {
    writeFile(patternBytes(300));
    StasisFsbuf *fsbuf = bound(64);
    FaultInjector calls;
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'A');
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);
    EXPECT_EQ(calls.calls().back().count, 64u);
    EXPECT_EQ(fsbuf->valid, 64u);
    // The rest of the buffer costs nothing.
    calls.clearRecord();
    for (int i = 1; i < 64; ++i) ASSERT_EQ(StpFsbufGetByte(fsbuf), patternBytes(64)[i]);
    EXPECT_TRUE(calls.calls().empty());
}

TEST_F(FsbufTest, PositioningInsideTheBufferKeepsItAndOneBeyondWritesItBack) {
    StasisFsbuf *fsbuf = bound(32);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 100), 0);
    for (char c : patternBytes(10)) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);

    FaultInjector calls;
    for (std::uint32_t p : {100u, 105u, 110u}) {
        ASSERT_EQ(StpFsbufSetPos(fsbuf, p), 0);
        EXPECT_EQ(StpFsbufGetPos(fsbuf), p);
    }
    EXPECT_TRUE(calls.calls().empty()) << "both ends of the buffered range are inside it";
    EXPECT_EQ(fsbuf->dirtyLen, 0xFFFFu);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 111), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 1u);
    EXPECT_EQ(calls.callCount(FileCall::read), 0u) << "positioning never reads";
    EXPECT_EQ(fsbuf->bufPos, 111u);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
    EXPECT_EQ(fileContents(), std::string(100, '\0') + patternBytes(10));

    // An empty buffer just moves, whatever the distance.
    calls.clearRecord();
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 3), 0);
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 3u);
}

TEST_F(FsbufTest, PutIntoAFullBufferWritesItBackAndStartsTheNextBehindIt) {
    StasisFsbuf *fsbuf = bound(8);
    FaultInjector calls;
    for (char c : patternBytes(8)) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 0u);

    ASSERT_EQ(StpFsbufPutByte(fsbuf, '!'), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 1u);
    EXPECT_EQ(fsbuf->bufPos, 8u);
    EXPECT_EQ(fsbuf->cur, 1u);
    EXPECT_EQ(fsbuf->valid, 1u);
    EXPECT_EQ(fsbuf->dirtyLen, 0xFFFFu);
    EXPECT_EQ(fileContents(), patternBytes(8));
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), patternBytes(8) + "!");
}

// A stream through a small buffer: one write per write-back, one read per refill, and the bytes
// come back as they went in.
TEST_F(FsbufTest, StreamingCostsOneSystemCallPerBufferLoad) {
    constexpr std::uint32_t kCapacity = 64;
    constexpr std::uint32_t kBytes = 1000;  // 15 full buffers and 40 bytes
    const std::string data = patternBytes(kBytes, 7);
    StasisFsbuf *fsbuf = bound(kCapacity);

    {
        FaultInjector calls;
        for (char c : data) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);
        EXPECT_EQ(calls.callCount(FileCall::write), 15u);
        ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
        EXPECT_EQ(calls.callCount(FileCall::write), 16u);
        EXPECT_EQ(calls.callCount(FileCall::flush), 1u);
        EXPECT_EQ(calls.callCount(FileCall::read), 0u);
    }
    EXPECT_EQ(fileContents(), data);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
    FaultInjector calls;
    std::string back;
    for (std::int32_t b = StpFsbufGetByte(fsbuf); b >= 0; b = StpFsbufGetByte(fsbuf))
        back += static_cast<char>(b);
    EXPECT_EQ(back, data);
    // 16 refills bring data; the 17th finds the end of the file.
    EXPECT_EQ(calls.callCount(FileCall::read), 17u);
    EXPECT_EQ(calls.callCount(FileCall::write), 0u);
}

TEST_F(FsbufTest, FlushOfACleanBufferMakesNoSystemCall) {
    writeFile("abc");
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'a');
    FaultInjector calls;
    EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 2, 0), 0);
    EXPECT_TRUE(calls.calls().empty());
}

// The host may mark a partial dirty range itself; the write-back writes only what lies inside the
// valid buffer bytes, even when the range reaches past the buffer.
struct PartialRangeCase {
    const char *name;
    std::uint16_t dirtyStart;
    std::uint16_t dirtyLen;
    std::int64_t expectedSeek;     // -1: no write at all
    std::uint32_t expectedCount;
};

class PartialDirtyRange : public FsbufTest, public ::testing::WithParamInterface<PartialRangeCase> {};

TEST_P(PartialDirtyRange, WritesOnlyTheRangeInsideTheValidBytes) {
    const PartialRangeCase &c = GetParam();
    writeFile(std::string(40, '.'));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 10), 0);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), '.');  // 16 valid bytes from 10
    std::memset(reinterpret_cast<char *>(fsbuf) + 28, '*', 16);
    fsbuf->dirtyStart = c.dirtyStart;
    fsbuf->dirtyLen = c.dirtyLen;

    FaultInjector calls;
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
    if (c.expectedSeek < 0) {
        EXPECT_EQ(calls.callCount(FileCall::write), 0u);
    } else {
        ASSERT_EQ(calls.callCount(FileCall::write), 1u);
        const auto recorded = calls.calls();
        EXPECT_EQ(recorded[recorded.size() - 3].offset, c.expectedSeek);
        EXPECT_EQ(recorded[recorded.size() - 2].count, c.expectedCount);
    }
    std::string expected(40, '.');
    if (c.expectedSeek >= 0) expected.replace(static_cast<std::size_t>(c.expectedSeek), c.expectedCount, c.expectedCount, '*');
    EXPECT_EQ(fileContents(), expected);
}

INSTANTIATE_TEST_SUITE_P(Fsbuf, PartialDirtyRange,
                         ::testing::Values(PartialRangeCase{"InsideTheBuffer", 3, 4, 13, 4},
                                           PartialRangeCase{"EndingAtValid", 10, 6, 20, 6},
                                           PartialRangeCase{"ReachingPastTheBuffer", 12, 500, 22, 4},
                                           PartialRangeCase{"StartingPastTheBuffer", 300, 5, -1, 0},
                                           PartialRangeCase{"AllDirty", 7, 0xFFFF, 10, 16}),
                         CaseName{});

}  // namespace
}  // namespace stasis::fsbuf::test
