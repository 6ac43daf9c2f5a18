// Reservations that refill or write back, with the system calls that costs counted.
#include <cstring>

#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

// Checks the reservation calls against a file-backed buffer and a memory-only one, with a
// FaultInjector counting the reads and writes each call costs. AssumePut returns a pointer into
// the buffer bytes and writes dirty bytes back first when the wanted length does not fit.
// AssumeGet refills from the file when too few bytes are buffered. Both return null when the
// length exceeds the capacity, when the file ends within the wanted bytes, or when a memory-only
// buffer lacks room.
TEST_F(FsbufTest, AssumePutHandsOutBufferBytesAndMakesRoomByWritingBack) {
    StasisFsbuf *fsbuf = bound(16);
    std::uint8_t *first = StpFsbufAssumePut(fsbuf, 10);
    ASSERT_NE(first, nullptr);
    std::memcpy(first, "0123456789", 10);
    EXPECT_EQ(fsbuf->dirtyLen, 0xFFFFu);

    // n = capacity while cur > 0: write back and start the buffer at the current position.
    FaultInjector calls;
    std::uint8_t *whole = StpFsbufAssumePut(fsbuf, 16);
    // The buffer bytes begin 28 bytes past the start of the record, so a full-capacity reservation
    // made after the write-back starts at the first buffer byte.
    ASSERT_EQ(whole, reinterpret_cast<std::uint8_t *>(fsbuf) + 28);
    EXPECT_EQ(calls.callCount(FileCall::write), 1u);
    // The write-back moved the buffer's file offset to the old position 10, and the reservation
    // counts as consumed, so cur and valid are both 16 and the position is 26.
    EXPECT_EQ(fsbuf->bufPos, 10u);
    EXPECT_EQ(fsbuf->cur, 16u);
    EXPECT_EQ(fsbuf->valid, 16u);
    std::memcpy(whole, patternBytes(16).data(), 16);

    // More than the buffer holds: written back first, then refused.
    EXPECT_EQ(StpFsbufAssumePut(fsbuf, 17), nullptr);
    // The 16 bytes just reserved are dirty, so the 17-byte request writes them back before the
    // capacity check refuses it: a second write with no reservation.
    EXPECT_EQ(calls.callCount(FileCall::write), 2u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 26u);
    EXPECT_EQ(fileContents(), "0123456789" + patternBytes(16));

    // Capacity 8 with no file: 8 bytes fit exactly, and one more byte has nowhere to be written
    // back, so it is refused.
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
    // The 16-byte buffer was filled by the first call and 12 bytes were consumed, so one read
    // refills it and the position moves 12 + 8 = 20.
    const std::uint8_t *second = StpFsbufAssumeGet(fsbuf, 8);  // 4 buffered, 8 wanted
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(second), 8), patternBytes(8, 12));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);

    // The file is 23 bytes long, so at 20 a 4-byte reservation is refused without moving the
    // position or recording an error.
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 4), nullptr) << "3 bytes left";
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 20u);
    EXPECT_EQ(fsbuf->lastError, 0u);
    EXPECT_EQ(StpFsbufAssumeGet(fsbuf, 17), nullptr) << "more than the buffer holds";

    StasisFsbuf *memory = memoryOnly(8);
    // After moving to 5 and back to 2, exactly three bytes lie between the position and the valid
    // end, so a 3-byte reservation succeeds and any further reservation or peek is refused.
    ASSERT_EQ(StpFsbufSetPos(memory, 5), 0);
    ASSERT_EQ(StpFsbufSetPos(memory, 2), 0);
    EXPECT_NE(StpFsbufAssumeGet(memory, 3), nullptr);
    EXPECT_EQ(StpFsbufAssumeGet(memory, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekN(memory, 1), nullptr);
    EXPECT_EQ(StpFsbufPeekByte(memory), STASIS_E_BAD_ARGUMENT);
}

}  // namespace
}  // namespace stasis::fsbuf::test
