// Reservations and peeks: addresses inside the buffer, or null.
#include <cstring>

#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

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

INSTANTIATE_TEST_SUITE_P(Fsbuf, MaxAssume,
                         ::testing::Values(MaxAssumeCase{"Hundred", 100, 48},
                                           MaxAssumeCase{"SixtyFourKiB", 65536, 32766},
                                           MaxAssumeCase{"HalfJustFits", 131074, 65535},
                                           MaxAssumeCase{"HalfWraps", 131078, 1},
                                           MaxAssumeCase{"TinyWrapsBelowZero", 2, 65535}),
                         CaseName{});

TEST_F(FsbufTest, AssumePutHandsOutBufferBytesAndMakesRoomByWritingBack) {
    StasisFsbuf *fsbuf = bound(16);
    std::uint8_t *first = StpFsbufAssumePut(fsbuf, 10);
    ASSERT_NE(first, nullptr);
    std::memcpy(first, "0123456789", 10);
    EXPECT_EQ(fsbuf->dirtyLen, 0xFFFFu);

    // n = capacity while cur > 0: write back and start the buffer at the current position.
    FaultInjector calls;
    std::uint8_t *whole = StpFsbufAssumePut(fsbuf, 16);
    ASSERT_EQ(whole, reinterpret_cast<std::uint8_t *>(fsbuf) + 28);
    EXPECT_EQ(calls.callCount(FileCall::write), 1u);
    EXPECT_EQ(fsbuf->bufPos, 10u);
    EXPECT_EQ(fsbuf->cur, 16u);
    EXPECT_EQ(fsbuf->valid, 16u);
    std::memcpy(whole, patternBytes(16).data(), 16);

    // More than the buffer holds: written back first, then refused.
    EXPECT_EQ(StpFsbufAssumePut(fsbuf, 17), nullptr);
    EXPECT_EQ(calls.callCount(FileCall::write), 2u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 26u);
    EXPECT_EQ(fileContents(), "0123456789" + patternBytes(16));

    StasisFsbuf *memory = memoryOnly(8);
    EXPECT_NE(StpFsbufAssumePut(memory, 8), nullptr);
    EXPECT_EQ(StpFsbufAssumePut(memory, 1), nullptr);
}

TEST_F(FsbufTest, AssumeGetRefillsAndRefusesWhenTheFileEndsWithinTheBytes) {
    writeFile(patternBytes(23));
    StasisFsbuf *fsbuf = bound(16);
    const std::uint8_t *first = StpFsbufAssumeGet(fsbuf, 12);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(first), 12), patternBytes(12));

    FaultInjector calls;
    const std::uint8_t *second = StpFsbufAssumeGet(fsbuf, 8);  // 4 buffered, 8 wanted
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(second), 8), patternBytes(8, 12));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);

    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 4), nullptr) << "3 bytes left";
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);
    EXPECT_EQ(fsbuf->lastError, 0u);
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 17), nullptr) << "more than the buffer holds";

    StasisFsbuf *memory = memoryOnly(8);
    ASSERT_EQ(StpFsbufSetPos(memory, 5), 0);
    ASSERT_EQ(StpFsbufSetPos(memory, 2), 0);
    EXPECT_NE(StpFsbufAssumeGet(memory, 3), nullptr);
    EXPECT_EQ(StpFsbufAssumeGet(memory, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekN(memory, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekByte(memory), STASIS_E_BAD_ARGUMENT);
}

TEST_F(FsbufTest, PeeksLookAheadWithoutConsuming) {
    writeFile(patternBytes(20));
    StasisFsbuf *fsbuf = bound(8);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 6), 0);
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), 'G');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'G');
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);

    const std::uint8_t *ahead = StpFsbufPeekN(fsbuf, 8);  // 7 buffered, 8 wanted: refill
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ahead), 8), patternBytes(8, 7));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 9), nullptr);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 18), 0);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 3), nullptr) << "2 bytes left";
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 20), 0);
    EXPECT_EQ(StpFsbufPeekByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekN(fsbuf, 1), nullptr);
}

}  // namespace
}  // namespace stasis::fsbuf::test
