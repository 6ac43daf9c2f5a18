// Blocks and host byte objects as the system sees them: a block that fits is one copy and costs
// no system call, one that does not bypasses the buffer with one system call for the whole block.
#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, PutBytesStaysInTheBufferUpToItsEndAndBypassesItBeyond) {
    const std::string block = patternBytes(10);
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "123456", 0, 6), 0);

    FaultInjector calls;
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, block.data(), 0, 10), 0) << "cur + n = capacity fits";
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(fsbuf->cur, 16u);

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 15), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, block.data(), 1, 2), 0) << "one byte too many";
    // One write-back of the buffer, then the block in one write, and an empty buffer behind it.
    EXPECT_EQ(calls.callCount(FileCall::write), 2u);
    EXPECT_EQ(calls.calls().back().count, 2u);
    EXPECT_EQ(fsbuf->bufPos, 17u);
    EXPECT_EQ(fsbuf->cur + fsbuf->valid + fsbuf->dirtyLen, 0u);
    EXPECT_EQ(fileContents(), "123456" + block.substr(0, 9) + block.substr(1, 2));
}

TEST_F(FsbufTest, GetBytesOfAPartlyBufferedBlockReadsTheWholeBlockFromTheFile) {
    writeFile(patternBytes(100));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 8), 0);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'I');  // buffer holds 8..23
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 20), 0);

    char block[12] = {};
    FaultInjector calls;
    ASSERT_EQ(StpFsbufGetBytes(fsbuf, block, 2, 10), 0);
    EXPECT_EQ(std::string(block + 2, 10), patternBytes(10, 20));
    EXPECT_EQ(calls.callCount(FileCall::write), 1u) << "the dirty buffer goes back first";
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);
    EXPECT_EQ(calls.calls().back().count, 10u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 30u);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(fileContents()[9], '#');

    // A block that is buffered is a copy.
    ASSERT_EQ(StpFsbufGetByte(fsbuf), patternBytes(1, 30)[0]);
    calls.clearRecord();
    ASSERT_EQ(StpFsbufGetBytes(fsbuf, block, 0, 5), 0);
    EXPECT_EQ(std::string(block, 5), patternBytes(5, 31));
    EXPECT_TRUE(calls.calls().empty());
}

TEST_F(FsbufTest, ObjectsOfTheBufferSizePutStraightThroughAndGetThroughTheBuffer) {
    StasisFsbuf *fsbuf = bound(16);
    const HostWord smaller = host.byteObject(patternBytes(15));
    const HostWord same = host.byteObject(patternBytes(16, 20));

    FaultInjector calls;
    ASSERT_EQ(StpFsbufPutObject(fsbuf, smaller), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 0u) << "fits in the buffer";
    ASSERT_EQ(StpFsbufPutObject(fsbuf, same), 0);
    EXPECT_EQ(calls.callCount(FileCall::write), 2u) << "write-back, then the object straight out";
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 31u);
    EXPECT_EQ(fileContents(), patternBytes(15) + patternBytes(16, 20));

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 15), 0);
    const HostWord target = host.byteObject(16);
    calls.clearRecord();
    ASSERT_EQ(StpFsbufGetObject(fsbuf, target), 0);
    EXPECT_EQ(std::string(refhost::recordOf<char>(target), 16), patternBytes(16, 20));
    // Through StpFsbufGetBytes: the buffer was empty, so a direct read of exactly 16 bytes.
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);

    const HostWord larger = host.byteObject(20);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 11), 0);
    ASSERT_EQ(StpFsbufGetObject(fsbuf, larger), 0);
    EXPECT_EQ(std::string(refhost::recordOf<char>(larger), 20), patternBytes(4, 11) + patternBytes(16, 20));
}

TEST_F(FsbufTest, GetUniqTurnsSevenBigEndianBytesIntoALittleEndianNumber) {
    writeFile(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D", 13));
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 1);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);

    const HostWord uniq = host.byteObject(std::string(8, '\xEE'));
    ASSERT_EQ(StpFsbufGetUniq(fsbuf, uniq), 0);
    EXPECT_EQ(std::string(refhost::recordOf<char>(uniq), 8), "\x07\x06\x05\x04\x03\x02\x01\xEE");
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);

    // Six bytes left: -16, nothing moves and the object keeps its bytes.
    EXPECT_EQ(StpFsbufGetUniq(fsbuf, uniq), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 7u);
    EXPECT_EQ(std::string(refhost::recordOf<char>(uniq), 8), "\x07\x06\x05\x04\x03\x02\x01\xEE");

    for (std::uint32_t wrongSize : {7u, 9u}) {
        FaultInjector calls;
        EXPECT_EQ(StpFsbufGetUniq(fsbuf, host.byteObject(wrongSize)), STASIS_E_BAD_ARGUMENT);
        EXPECT_TRUE(calls.calls().empty()) << wrongSize;
    }
}

TEST_F(FsbufTest, GetUniqAcrossTheBufferEndRefillsFromTheCurrentPosition) {
    writeFile(patternBytes(40));
    StasisFsbuf *fsbuf = bound(10);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 5), 0);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'F');  // buffer holds 5..14
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 9), 0);  // only 9..14 buffered
    const HostWord uniq = host.byteObject(8);
    FaultInjector calls;
    ASSERT_EQ(StpFsbufGetUniq(fsbuf, uniq), 0);
    EXPECT_EQ(calls.callCount(FileCall::read), 1u);
    EXPECT_EQ(fsbuf->bufPos, 9u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 16u);
    EXPECT_EQ(std::string(refhost::recordOf<char>(uniq), 7), "PONMLKJ");
}

}  // namespace
}  // namespace stasis::fsbuf::test
