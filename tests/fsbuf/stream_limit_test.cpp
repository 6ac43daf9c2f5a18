// Stream positions are 32-bit words: the last byte a stream can hold is at 2^32 - 1. A put, a
// reservation or a direct write whose bytes would pass it is refused before anything is written,
// instead of wrapping its position around to the head of the file. The files are sparse: only
// their last bytes take room on the disk. (The refused puts are in stream_limit_puts_test.cpp:
// one of them is an internal word transfer.)
#include "stream_limit_fixture.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(StreamLimit, TheLastPositionItselfTakesAByte) {
    if (!sparseFile(kLimit - 64)) GTEST_SKIP() << "the file system takes no 4 GiB file";
    StasisFsbuf *fsbuf = bound(64);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, static_cast<std::uint32_t>(kLimit - 2)), 0);
    EXPECT_EQ(StpFsbufPutByte(fsbuf, 'y'), 0);
    EXPECT_EQ(StpFsbufPutByte(fsbuf, 'z'), 0);
    EXPECT_EQ(StpFsbufPutByte(fsbuf, '!'), STASIS_E_FLUSH);
    EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(sizeOnDisk(), kLimit);
    EXPECT_EQ(StpFsbufSize(fsbuf), 0u) << "a stream of 2^32 bytes has no 32-bit size";
    // Reading back works up to the last byte.
    ASSERT_EQ(StpFsbufSetPos(fsbuf, static_cast<std::uint32_t>(kLimit - 2)), 0);
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'y');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'z');
}

TEST_F(StreamLimit, AFileLargerThanTheLimitHasNoSizeInsteadOfAWrappedOne) {
    if (!sparseFile(kLimit + 100)) GTEST_SKIP() << "the file system takes no 4 GiB file";
    StasisFsbuf *fsbuf = bound(64);
    EXPECT_EQ(StpFsbufSize(fsbuf), 0u) << "not 100";
}

}  // namespace
}  // namespace stasis::fsbuf::test
