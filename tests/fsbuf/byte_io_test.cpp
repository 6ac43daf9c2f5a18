// Bytes and 32-bit words. The word transfers are building blocks of the blob code, not exports,
// so they are driven through the internal header.
#include "fsbuf/fsbuf.h"
#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

// With one to three bytes of room left, a word starts a new buffer at the current position and
// reaches the file in one piece there.
class PutLongNearTheEnd : public FsbufTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(PutLongNearTheEnd, StartsANewBufferAtTheCurrentPosition) {
    const std::uint32_t room = GetParam();
    StasisFsbuf *fsbuf = bound(16);
    const std::uint32_t before = 16 - room;
    for (std::uint32_t i = 0; i < before; ++i) ASSERT_EQ(StpFsbufPutByte(fsbuf, '.'), 0);

    FaultInjector calls;
    ASSERT_EQ(FsbufPutLong(fsbuf, 0x44332211), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 1u);
    EXPECT_EQ(fsbuf->bufPos, before);
    EXPECT_EQ(fsbuf->cur, 4u);
    EXPECT_EQ(fsbuf->valid, 4u);
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), std::string(before, '.') + "\x11\x22\x33\x44");

    ASSERT_EQ(StpFsbufSetPos(fsbuf, before), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(FsbufGetLong(fsbuf)), 0x44332211u);
}

INSTANTIATE_TEST_SUITE_P(Fsbuf, PutLongNearTheEnd, ::testing::Values(1u, 2u, 3u));

TEST_F(FsbufTest, WordsRoundTripAcrossBufferLoads) {
    StasisFsbuf *fsbuf = bound(10);
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(FsbufPutLong(fsbuf, 0x01010101u * i + 7), 0);
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents().size(), 80u);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
    for (std::uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(static_cast<std::uint32_t>(FsbufGetLong(fsbuf)), 0x01010101u * i + 7) << i;
}

TEST_F(FsbufTest, GetLongWithFewerThanFourBytesLeftFails) {
    writeFile("\x01\x02\x03\x04\x05\x06\x07");
    StasisFsbuf *fsbuf = bound(16);
    EXPECT_EQ(FsbufGetLong(fsbuf), 0x04030201);
    EXPECT_EQ(FsbufGetLong(fsbuf), -1);
    EXPECT_EQ(fsbuf->lastError, 0u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 4u) << "the position stays before the short word";
}

TEST_F(FsbufTest, MemoryOnlyPutsStartOverAndGetsEndAtValid) {
    StasisFsbuf *fsbuf = memoryOnly(4);
    FaultInjector calls;
    for (char c : std::string("abcdef")) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);
    // The buffer started over at its first byte; the position still counts every byte put.
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 6u);
    EXPECT_EQ(fsbuf->bufPos, 4u);
    EXPECT_EQ(bufferBytes(fsbuf, 2), "ef");
    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'e');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'f');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    // Positioning beyond valid raises it, within the buffer.
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 3), 0);
    EXPECT_EQ(fsbuf->valid, 3u);
    EXPECT_EQ(StpFsbufSize(fsbuf), 3u);
    EXPECT_TRUE(calls.calls().empty()) << "a memory-only record never touches a file";
}

}  // namespace
}  // namespace stasis::fsbuf::test
