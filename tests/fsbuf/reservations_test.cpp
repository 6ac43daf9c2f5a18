// Reservations and peeks: addresses inside the buffer, or null. (Reservations that cost system
// calls are in reservations_calls_test.cpp.)
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

// Checks that reservations and peeks answer an address inside the buffer or null. FsbufMaxAssume
// derives the largest reservation from the capacity alone. The peek test walks a 20-byte file
// through an 8-byte buffer: peeks refill the buffer without moving the position, and they refuse
// lengths past the capacity or the file's end.
struct MaxAssumeCase {
    const char *name;
    std::uint32_t capacity;
    std::uint32_t expected;
};

class MaxAssume : public FsbufTest, public ::testing::WithParamInterface<MaxAssumeCase> {};

TEST_P(MaxAssume, IsHalfTheCapacityLessTwoModulo65536) {
    StasisFsbuf fsbuf{};
    fsbuf.capacity = GetParam().capacity;
    EXPECT_EQ(FsbufMaxAssume(&fsbuf), GetParam().expected);
}

// The result is capacity / 2 - 2 kept to 16 bits. 100 gives 48, 65536 gives 32766 and 131074 gives
// 65535, while 131078 gives 65537, which wraps to 1. Capacity 2 gives -1, which wraps to 65535.
INSTANTIATE_TEST_SUITE_P(Fsbuf, MaxAssume,
                         ::testing::Values(MaxAssumeCase{"Hundred", 100, 48},
                                           MaxAssumeCase{"SixtyFourKiB", 65536, 32766},
                                           MaxAssumeCase{"HalfJustFits", 131074, 65535},
                                           MaxAssumeCase{"HalfWraps", 131078, 1},
                                           MaxAssumeCase{"TinyWrapsBelowZero", 2, 65535}),
                         CaseName{});

TEST_F(FsbufTest, PeeksLookAheadWithoutConsuming) {
    writeFile(patternBytes(20));
    StasisFsbuf *fsbuf = bound(8);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 6), 0);
    // The peek returns the byte at position 6 and leaves it there, so GetByte returns the same
    // byte and only then advances to 7.
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), 'G');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'G');
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);

    const std::uint8_t *ahead = StpFsbufPeekN(fsbuf, 8);  // 7 buffered, 8 wanted: refill
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ahead), 8), patternBytes(8, 7));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);
    // Nine bytes exceed the 8-byte capacity, so the peek is refused even though the file still
    // holds them.
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 9), nullptr);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 18), 0);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 3), nullptr) << "2 bytes left";
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 20), 0);
    // At the file's end, PeekByte reports a bad argument instead of a byte, and reservations and
    // peeks of a single byte answer null.
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 1), nullptr);
}

}  // namespace
}  // namespace stasis::fsbuf::test
