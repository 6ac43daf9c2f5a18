// Direct transfers at the file pointer, bypassing the buffer.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, DirectPositionWritesBackAndAlignsStreamAndFilePointer) {
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "dirty", 0, 5), 0);
    ASSERT_EQ(FsbufDirectPosition(fsbuf, 40), 0);
    EXPECT_EQ(fileContents(), "dirty");
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 40u);
    EXPECT_EQ(filePointer(), 40);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
}

TEST_F(FsbufTest, DirectTransfersAdvanceByWhatMovedAndBufferedOperationsResumeThere) {
    writeFile(patternBytes(130));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(FsbufDirectPosition(fsbuf, 100), 0);

    std::string block(110, '\0');
    FaultInjector calls;
    EXPECT_EQ(FsbufDirectRead(fsbuf, block.data(), 10, 100), 30) << "30 bytes before the end";
    EXPECT_EQ(block.substr(10, 30), patternBytes(30, 100));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 130u);
    EXPECT_EQ(FsbufDirectRead(fsbuf, block.data(), 0, 100), 0);
    EXPECT_EQ(calls.callCount(FileCall::seek), 0u) << "the transfers rely on the file pointer";

    ASSERT_EQ(FsbufDirectPosition(fsbuf, 4), 0);
    EXPECT_EQ(FsbufDirectWrite(fsbuf, "..wxyz", 2, 4), 4);
    EXPECT_EQ(FsbufDirectWrite(fsbuf, "!", 0, 1), 1);
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'J') << "buffered reads go on at 9";
    EXPECT_EQ(fileContents().substr(0, 10), "ABCDwxyz!J");
}

TEST_F(FsbufTest, MemoryOnlyDirectAccessStaysWithinTheValidBytes) {
    StasisFsbuf *fsbuf = memoryOnly(16);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "0123456789", 0, 10), 0);
    EXPECT_EQ(FsbufDirectPosition(fsbuf, 10), 0);
    EXPECT_EQ(FsbufDirectPosition(fsbuf, 11), STASIS_E_BAD_ARGUMENT);
    ASSERT_EQ(FsbufDirectPosition(fsbuf, 8), 0);
    EXPECT_EQ(FsbufDirectWrite(fsbuf, "abc", 0, 3), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(FsbufDirectWrite(fsbuf, "ab", 0, 2), 2);
    EXPECT_EQ(fsbuf->valid, 10u);
    ASSERT_EQ(FsbufDirectPosition(fsbuf, 6), 0);
    char out[4] = {};
    EXPECT_EQ(FsbufDirectRead(fsbuf, out, 0, 5), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(FsbufDirectRead(fsbuf, out, 0, 4), 4);
    EXPECT_EQ(std::string(out, 4), "67ab");
}

}  // namespace
}  // namespace stasis::fsbuf::test
