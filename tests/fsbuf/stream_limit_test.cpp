// Stream positions are 32-bit words: the last byte a stream can hold is at 2^32 - 1. A put, a
// reservation or a direct write whose bytes would pass it is refused before anything is written,
// instead of wrapping its position around to the head of the file. The files are sparse: only
// their last bytes take room on the disk.

#include <functional>

#include "fsbuf/fsbuf.h"
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;

class StreamLimit : public FsbufTest {
protected:
    // Makes the test file `size` bytes long without writing them. False where the file system
    // cannot hold a file that large.
    bool sparseFile(std::uint64_t size) {
        return stasis::test::resizeFile(file.handle(), size);
    }
    std::uint64_t sizeOnDisk() const {
        return static_cast<std::uint64_t>(stasis::test::fileSize(file.handle()));
    }
};

struct PutCase {
    const char *name;
    std::uint32_t room;  // bytes left before the last position is passed
    std::function<std::int32_t(StasisFsbuf *, refhost::RefHost &)> put;
    std::int32_t refused;
};

TEST_F(StreamLimit, APutPastTheLastPositionIsRefusedAndWritesNothing) {
    if (!sparseFile(kLimit - 64)) GTEST_SKIP() << "the file system takes no 4 GiB file";
    const PutCase cases[] = {
        {"a word with three bytes left", 3, [](StasisFsbuf *f, refhost::RefHost &) { return FsbufPutLong(f, 1); },
         STASIS_E_FLUSH},
        {"a block with 15 bytes left", 15,
         [](StasisFsbuf *f, refhost::RefHost &) { return StpFsbufPutBytes(f, patternBytes(16).data(), 0, 16); },
         STASIS_E_FLUSH},
        {"a block larger than the buffer", 100,
         [](StasisFsbuf *f, refhost::RefHost &) { return StpFsbufPutBytes(f, patternBytes(200).data(), 0, 200); },
         STASIS_E_FLUSH},
        {"an object", 7,
         [](StasisFsbuf *f, refhost::RefHost &h) { return StpFsbufPutObject(f, h.byteObject(8)); }, STASIS_E_FLUSH},
        {"a reservation", 3,
         [](StasisFsbuf *f, refhost::RefHost &) { return StpFsbufAssumePut(f, 4) == nullptr ? -1 : 0; }, -1},
        {"a direct write", 1,
         [](StasisFsbuf *f, refhost::RefHost &) {
             if (FsbufDirectPosition(f, StpFsbufGetPos(f)) != 0) return -100;
             return FsbufDirectWrite(f, "ab", 0, 2);
         },
         STASIS_E_FLUSH},
    };
    for (const PutCase &c : cases) {
        SCOPED_TRACE(c.name);
        StasisFsbuf *fsbuf = bound(64);
        // `room` bytes fit from `at`: the last of them would be at 2^32 - 1.
        const auto at = static_cast<std::uint32_t>(kLimit - c.room);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, at), 0);
        EXPECT_EQ(c.put(fsbuf, host), c.refused);
        EXPECT_EQ(StpFsbufGetPos(fsbuf), at) << "the position did not move";
        EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
        EXPECT_EQ(sizeOnDisk(), kLimit - 64) << "nothing was written";
    }
}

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
