// Records that the module's own callers never make but a host could: objects too small for a
// buffer, memory-only positions beyond the buffer, and damaged lengths. None of them may make the
// library touch memory outside the host object (the reference host poisons the gaps between
// objects under AddressSanitizer, so an overrun fails the test).
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, AnObjectTooSmallForTheHeadIsLeftAlone) {
    const HostWord object = host.byteObject(std::string(20, '\x5A'));
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(object);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, file.handle()), 28);
    EXPECT_EQ(std::string(refhost::recordOf<char>(object), 20), std::string(20, '\x5A'));
}

TEST_F(FsbufTest, MemoryOnlyPositionBeyondTheBufferIsRefused) {
    StasisFsbuf *fsbuf = memoryOnly(8);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 3), 0);
    EXPECT_EQ(StpFsbufSetPos(fsbuf, 9), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 7, 0xFFFFFFFFu), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 3u);
    EXPECT_EQ(fsbuf->valid, 3u);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 8), 0) << "the end of the buffer itself is a position";
    ASSERT_EQ(StpFsbufPutByte(fsbuf, 'x'), 0) << "and a put there starts the buffer over";
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 9u);
}

// A damaged head whose valid length exceeds the buffer: reads stop at the buffer's end.
TEST_F(FsbufTest, ADamagedValidLengthNeverLetsAReadLeaveTheBuffer) {
    StasisFsbuf *fsbuf = memoryOnly(8);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "abcdefgh", 0, 8), 0);
    fsbuf->valid = 1000;
    fsbuf->cur = 7;
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'h');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 4), nullptr);
    fsbuf->cur = 6;
    char out[4] = {};
    EXPECT_EQ(StpFsbufGetBytes(fsbuf, out, 0, 4), STASIS_E_READ);
    EXPECT_EQ(FsbufDirectRead(fsbuf, out, 0, 4), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(FsbufDirectWrite(fsbuf, out, 0, 4), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(FsbufDirectPosition(fsbuf, 9), STASIS_E_BAD_ARGUMENT);

    // With a file, the write-back writes only the buffer's bytes.
    StasisFsbuf *withFile = bound(8);
    ASSERT_EQ(StpFsbufPutBytes(withFile, "abcdefgh", 0, 8), 0);
    withFile->valid = 1000;
    ASSERT_EQ(StpFsbufFlush(withFile), 0);
    EXPECT_EQ(fileContents(), "abcdefgh");
}

}  // namespace
}  // namespace stasis::fsbuf::test
