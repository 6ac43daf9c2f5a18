// Records without room for a word, driven through the internal word transfers: puts that need a
// buffer byte are refused, everything else goes to the file directly. The reference host poisons
// the gaps between objects under AddressSanitizer, so an overrun fails the test.
#include "fsbuf/fsbuf.h"
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

// A record with a head and no buffer bytes: puts that need a buffer byte are refused, everything
// else reads or writes the file directly.
TEST_F(FsbufTest, ARecordWithoutBufferBytesRefusesBufferedPutsAndGoesDirectOtherwise) {
    writeFile("0123456789");
    StasisFsbuf *fsbuf = bound(0);
    EXPECT_EQ(fsbuf->capacity, 0u);

    EXPECT_EQ(StpFsbufPutByte(fsbuf, 'x'), STASIS_E_FLUSH);
    EXPECT_EQ(FsbufPutLong(fsbuf, 1), STASIS_E_FLUSH);
    EXPECT_EQ(StpFsbufAssumePut(fsbuf, 1), nullptr);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 0u);

    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(FsbufGetLong(fsbuf), -1);
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 1), nullptr);

    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "ab", 0, 2), 0);
    ASSERT_EQ(StpFsbufPutObject(fsbuf, host.byteObject("cd")), 0);
    char out[3] = {};
    ASSERT_EQ(StpFsbufGetBytes(fsbuf, out, 0, 3), 0);
    EXPECT_EQ(std::string(out, 3), "456");
    EXPECT_EQ(fileContents(), "abcd456789");
    EXPECT_EQ(StpFsbufSize(fsbuf), 10u);

    StasisFsbuf *memory = memoryOnly(0);
    EXPECT_EQ(StpFsbufPutByte(memory, 'x'), STASIS_E_FLUSH);
    EXPECT_EQ(StpFsbufGetPos(memory), 0u);
}

TEST_F(FsbufTest, BuffersSmallerThanAWordRefuseWordPuts) {
    StasisFsbuf *fsbuf = bound(3);
    EXPECT_EQ(FsbufPutLong(fsbuf, 0x01020304), STASIS_E_FLUSH);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "abc", 0, 3), 0);
    EXPECT_EQ(FsbufPutLong(fsbuf, 0x01020304), STASIS_E_FLUSH);
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), "abc");
}

}  // namespace
}  // namespace stasis::fsbuf::test
