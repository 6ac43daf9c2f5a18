// Stream positions are 32-bit words: a put, a word, a reservation or a direct write whose bytes
// would pass the last position is refused before anything is written. The word transfers are
// internal, so this case links the library's objects.
#include <functional>

#include "fsbuf/fsbuf.h"
#include "stream_limit_fixture.h"

namespace stasis::fsbuf::test {
namespace {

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

}  // namespace
}  // namespace stasis::fsbuf::test
