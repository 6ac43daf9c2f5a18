// Direct transfers that rely on the file pointer, counted through the fault injector, and the
// internal positioned transfers and cuts that blobs use for their bytes.
#include "fsbuf/fsbuf.h"
#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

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

// A positioned direct write over bytes the buffer holds, one of them dirty: the buffer shows the
// new bytes, and its write-back cannot put the old ones back.
TEST_F(FsbufTest, PositionedDirectWriteKeepsTheBufferedBytesInStep) {
    writeFile(patternBytes(40));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 10), 0);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'K');  // the buffer now holds 10..25
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '*'), 0);  // 11 dirty

    EXPECT_TRUE(writeDirectAt(fsbuf, 6, "abcdefgh", 8));   // 6..13: across the buffer's start
    EXPECT_TRUE(writeDirectAt(fsbuf, 24, "uvwx", 4));      // 24..27: across its end
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 12u) << "the stream position stays";
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 10), 0);
    char seen[4] = {};
    ASSERT_EQ(StpFsbufGetBytes(fsbuf, seen, 0, 4), 0);
    EXPECT_EQ(std::string(seen, 4), "efgh");
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), patternBytes(6) + "abcdefgh" + patternBytes(10, 14) + "uvwx" +
                                  patternBytes(12, 28));

    char read[4] = {};
    EXPECT_EQ(readDirectAt(fsbuf, 24, read, 4), STASIS_OK);
    EXPECT_EQ(std::string(read, 4), "uvwx");
    EXPECT_EQ(readDirectAt(fsbuf, 38, read, 4), STASIS_E_READ) << "only 2 bytes there";
    EXPECT_FALSE(writeDirectAt(memoryOnly(8), 0, "ab", 2)) << "no file";
}

// The cut that undoes an append drops the buffer unwritten; StpFsbufTruncate writes it back first.
TEST_F(FsbufTest, TruncationDiscardsOrWritesBackTheBufferedBytes) {
    writeFile(patternBytes(20));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 20), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "appended", 0, 8), 0);
    ASSERT_EQ(truncateStream(fsbuf, 20, Buffered::discard), 0);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), patternBytes(20)) << "nothing was written back";

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 2), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "xy", 0, 2), 0);
    ASSERT_EQ(truncateStream(fsbuf, 10, Buffered::writeBack), 0);
    EXPECT_EQ(fileContents(), "ABxy" + patternBytes(6, 4));

    StasisFsbuf *memory = memoryOnly(16);
    ASSERT_EQ(StpFsbufPutBytes(memory, "0123456789", 0, 10), 0);
    ASSERT_EQ(truncateStream(memory, 4, Buffered::discard), 0);
    EXPECT_EQ(StpFsbufSize(memory), 4u);
    EXPECT_EQ(StpFsbufGetPos(memory), 4u);
    EXPECT_EQ(truncateStream(memory, 2, Buffered::writeBack), STASIS_E_WRITE);
}

}  // namespace
}  // namespace stasis::fsbuf::test
