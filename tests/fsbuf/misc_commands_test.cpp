// StpFsbufMisc: each sub-command reaches its operation; unknown codes do nothing.
#include <cstring>

#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

// A 50-byte file: 4 answers 28, 5 answers the size 50, 7 sets position 45, and 6 reads it back.
TEST_F(FsbufTest, SubCommandsReachTheirOperations) {
    writeFile(patternBytes(50));
    StasisFsbuf *fsbuf = bound(16);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 4, 0), 28);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 5, 0), 50);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 7, 45), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 6, 0), 45);

    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 0);
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 1) << "dirty after a put";
    EXPECT_EQ(StpFsbufMisc(fsbuf, 2, 0), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 0) << "clean after a write-back";
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '$'), 0);
    // Sub-command 3 writes back and empties the buffer. '#' went to 45 and '$' to 46, so the
    // position is 47, with pattern bytes 's' (44) and 'v' (47) on either side.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 3, 0), 0);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 6, 0), 47);
    EXPECT_EQ(fileContents().substr(44, 4), "s#$v");

    // 11 refills from bufPos with the host's count.
    FaultInjector calls;
    // Sub-command 11 with count 2 reads two bytes at bufPos 47 and leaves bufPos there.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 11, 2), 0);
    EXPECT_EQ(calls.calls().back().count, 2u);
    EXPECT_EQ(fsbuf->valid, 2u);
    EXPECT_EQ(fsbuf->bufPos, 47u);

    // 1 rebinds: every field but lastError back to 0; unsaved bytes are dropped.
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '%'), 0);
    // A nonzero lastError shows that rebinding keeps it.
    fsbuf->lastError = 3;
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, 0), 28);
    EXPECT_EQ(fsbuf->hFile, 0u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u);
    EXPECT_EQ(fsbuf->lastError, 3u);
    // The '%' put before the rebind was dropped, so offset 47 still holds 'v'.
    EXPECT_EQ(fileContents()[47], 'v');
}

TEST_F(FsbufTest, UnknownSubCommandsDoNothingAndOnlyTheLowSixteenBitsCount) {
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
    // A byte copy of the whole record, so the memcmp below shows that unknown codes changed no
    // field.
    const StasisFsbuf before = *fsbuf;
    FaultInjector calls;
    // Only the low 16 bits select the sub-command. 0x10000 reduces to 0, -1 to 0xFFFF and -32768
    // to 0x8000, and none of these is a known code.
    for (std::int32_t code : {0, 14, -1, 255, 0x7FFF, -32768, 0x10000})
        EXPECT_EQ(StpFsbufMisc(fsbuf, code, 77), 0) << code;
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(std::memcmp(&before, fsbuf, sizeof before), 0);

    // 0x10004 reduces to 4, which answers 28. 0xABCD0006 reduces to 6, which answers the position
    // 1 left by the put of '#'.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 0x10004, 0), 28);
    EXPECT_EQ(StpFsbufMisc(fsbuf, static_cast<std::int32_t>(0xABCD0006u), 0), 1);
}

// A count above the capacity reads one full buffer and never more.
TEST_F(FsbufTest, RefillWithACountAboveTheCapacityReadsAFullBuffer) {
    writeFile(patternBytes(100));
    StasisFsbuf *fsbuf = bound(16);
    FaultInjector calls;
    EXPECT_EQ(StpFsbufMisc(fsbuf, 11, 1000), 0);
    EXPECT_EQ(calls.calls().back().count, 16u);
    EXPECT_EQ(fsbuf->valid, 16u);
    // Filling at offset 90 with the largest count reads only the 10 bytes the 100-byte file still
    // has, which are pattern bytes 90 to 99.
    EXPECT_EQ(fillbuf(fsbuf, 90, 0xFFFFFFFFu), 0);
    EXPECT_EQ(fsbuf->valid, 10u);
    EXPECT_EQ(bufferBytes(fsbuf, 10), patternBytes(10, 90));
}

}  // namespace
}  // namespace stasis::fsbuf::test
