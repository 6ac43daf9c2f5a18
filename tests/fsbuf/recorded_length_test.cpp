// Sub-commands 12 and 13: the stream's length in the little-endian word at file offset 20.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

// The sub-command that writes the length word.
constexpr std::int32_t kRecord = 12;
// The sub-command that compares the word with the stream's length.
constexpr std::int32_t kCheck = 13;

TEST_F(FsbufTest, RecordedLengthIsWrittenCheckedAndFoundStale) {
    writeFile(std::string(32, '\0'));
    StasisFsbuf *fsbuf = bound(16);
    // In a file of zeros the word at 20 reads 0.
    EXPECT_EQ(StpFsbufMisc(fsbuf, kCheck, 0), STASIS_E_LENGTH_ZERO);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 32), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "tail", 0, 4), 0);  // still in the buffer
    // 32 bytes in the file plus 4 still buffered make 36 (0x24). The buffered bytes are written
    // back before the word is stored.
    EXPECT_EQ(StpFsbufMisc(fsbuf, kRecord, 0), 0);
    EXPECT_EQ(fileContents().substr(20, 4), std::string("\x24\0\0\0", 4)) << "36, written back first";
    // Afterwards the record sits at 20 with an empty buffer, while the handle stands at 24, just
    // past the 4-byte word.
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(filePointer(), 24);

    EXPECT_EQ(StpFsbufMisc(fsbuf, kCheck, 0), 0);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);
    EXPECT_EQ(filePointer(), 24);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 36), 0);
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '+'), 0);
    // The byte at 36 makes the stream 37 long, which no longer matches the recorded 36.
    EXPECT_EQ(StpFsbufMisc(fsbuf, kCheck, 0), STASIS_E_LENGTH_MISMATCH);
}

TEST_F(FsbufTest, CheckingAFileTooShortForTheWordIsAFailedRead) {
    // All three lengths end before offset 24, so the 4-byte word at 20 cannot be read whole.
    for (std::size_t length : {0u, 20u, 23u}) {
        writeFile(std::string(length, '\x01'));
        StasisFsbuf *fsbuf = bound(16);
        EXPECT_EQ(StpFsbufMisc(fsbuf, kCheck, 0), STASIS_E_READ) << length;
    }
}

// Without a file, recording fails as a write and checking fails as a read.
TEST_F(FsbufTest, MemoryOnlyRecordsHaveNoWordToRecordOrCheck) {
    StasisFsbuf *fsbuf = memoryOnly(32);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 30), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, kRecord, 0), STASIS_E_WRITE);
    EXPECT_EQ(StpFsbufMisc(fsbuf, kCheck, 0), STASIS_E_READ);
}

}  // namespace
}  // namespace stasis::fsbuf::test
