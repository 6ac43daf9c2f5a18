// Direct transfers at the file pointer, bypassing the buffer: where they leave the stream and the
// file pointer, and a memory-only record's, which stay within its valid bytes.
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
