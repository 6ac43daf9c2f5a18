// StpCopyStreamOffset: `count` bytes from a source offset to a target offset, in 64 KiB chunks.
#include <algorithm>
#include <cerrno>
#include <tuple>

#include "file_copy_fixture.h"

namespace stasis::filecopy::test {
namespace {

// The target as a range copy should leave it: the source's bytes over the target's, the file
// extended with zeros when the range starts past its end.
std::string afterRangeCopy(std::string target, const std::string &source,
                           std::uint32_t sourceOffset, std::uint32_t targetOffset,
                           std::uint32_t count) {
    // A zero count returns the target as it was, even when the offset lies past its end: for
    // NothingToCopyPastBothEnds (target 100 bytes, offset 9000) the expectation stays 100 bytes
    // long, not 9000.
    if (count == 0) return target;
    // Grows the target to the range's end, filling any gap with zeros: PastTheEndOfTheTarget (10
    // bytes, offset 100, count 500) becomes 600 bytes, with bytes 10 to 99 zero.
    target.resize(std::max<std::size_t>(target.size(), std::size_t{targetOffset} + count), '\0');
    // After the resize the target always covers the range, so exactly `count` source bytes from
    // `sourceOffset` overwrite the target from `targetOffset`.
    target.replace(targetOffset, count, source, sourceOffset, count);
    return target;
}

// The lengths give the two files' contents before the call; the offsets and count are passed to
// the copy unchanged.
struct RangeCase {
    const char *name;
    std::uint32_t sourceLength;
    std::uint32_t sourceOffset;
    std::uint32_t targetLength;
    std::uint32_t targetOffset;
    std::uint32_t count;
};

class RangeCopyTest : public FileCopyTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCopyTest, CopiesTheRangeInChunksAndLeavesThePointersAfterIt) {
    const RangeCase &c = GetParam();
    const std::string source = patternBytes(c.sourceLength);
    const std::string target = patternBytes(c.targetLength, 1);
    setContents(firstPath_, source);
    setContents(secondPath_, target);

    // Constructed just before the call, so only the copy's own file calls are recorded.
    const FaultInjector recorder;
    EXPECT_EQ(StpCopyStreamOffset(first(), second(), c.sourceOffset, c.targetOffset, c.count),
              STASIS_OK);

    EXPECT_EQ(contents(secondPath_),
              afterRangeCopy(target, source, c.sourceOffset, c.targetOffset, c.count));
    // Unlike a whole-file copy, each read asks only for the bytes its chunk still needs, so reads
    // and writes share one expected size list.
    const std::vector<std::uint32_t> chunks = chunkSizes(c.count);
    EXPECT_EQ(transfers(recorder, FileCall::read, first()), chunks);
    EXPECT_EQ(transfers(recorder, FileCall::write, second()), chunks);
    // The offsets are widened to 64 bits before adding, so offset plus count cannot wrap.
    // NothingToCopyPastBothEnds still expects 5000 and 9000: both offsets are sought even when
    // nothing is copied.
    EXPECT_EQ(pointer(first()), std::int64_t{c.sourceOffset} + c.count);
    EXPECT_EQ(pointer(second()), std::int64_t{c.targetOffset} + c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeCopyTest,
    ::testing::Values(RangeCase{"FiveBytesFromOffsetTen", 100, 10, 100, 0, 5},
                      RangeCase{"ExactlyOneChunk", 200000, 3, 0, 0, kChunk},
                      RangeCase{"OneChunkAndOneByte", 200000, 0, 0, 0, kChunk + 1},
                      RangeCase{"AcrossChunkBoundaries", 300000, 65530, 1000, 7, 2 * kChunk + 20},
                      RangeCase{"IntoTheMiddleOfALongerTarget", 100000, 500, 300000, 1000,
                                kChunk + 3000},
                      RangeCase{"UpToTheEndOfTheSource", 70000, 69000, 0, 0, 1000},
                      RangeCase{"PastTheEndOfTheTarget", 1000, 0, 10, 100, 500},
                      RangeCase{"NothingToCopy", 100, 50, 100, 10, 0},
                      RangeCase{"NothingToCopyPastBothEnds", 100, 5000, 100, 9000, 0}),
    CaseName{});

// ---- Ranges the source cannot supply ------------------------------------------------------------

struct ShortSourceCase {
    // Only the source is written; the expectation treats the target as starting empty.
    const char *name;
    std::uint32_t sourceLength;
    std::uint32_t sourceOffset;
    std::uint32_t count;
    std::uint32_t bytesWritten;  // the chunks copied before the short one
};

class RangeCopyShortSourceTest : public FileCopyTest,
                                 public ::testing::WithParamInterface<ShortSourceCase> {};

TEST_P(RangeCopyShortSourceTest, FailsAtTheChunkThatRunsPastTheEnd) {
    const ShortSourceCase &c = GetParam();
    const std::string source = patternBytes(c.sourceLength);
    setContents(firstPath_, source);

    // InTheSecondChunk (source kChunk + 10, count kChunk + 11): the first chunk copies whole, the
    // second asks for 11 bytes where 10 remain, so kChunk bytes reach the target.
    EXPECT_EQ(StpCopyStreamOffset(first(), second(), c.sourceOffset, 0, c.count), STASIS_E_READ);
    // StartingPastTheEnd has bytesWritten 0, so afterRangeCopy returns at its first line and never
    // reads source offset 500 of a 100-byte source.
    EXPECT_EQ(contents(secondPath_),
              afterRangeCopy("", source, c.sourceOffset, 0, c.bytesWritten));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeCopyShortSourceTest,
    ::testing::Values(ShortSourceCase{"OneByteTooMany", 100, 0, 101, 0},
                      ShortSourceCase{"InTheSecondChunk", kChunk + 10, 0, kChunk + 11, kChunk},
                      ShortSourceCase{"StartingPastTheEnd", 100, 500, 1, 0}),
    CaseName{});

// ---- Failed and short calls ---------------------------------------------------------------------

constexpr std::int64_t kCallFails = -1;
// With a 3 * kChunk source, the range from 10 to kChunk + 110 never runs short: failures come only
// from the injected faults.
constexpr std::uint32_t kSourceOffset = 10;
constexpr std::uint32_t kTargetOffset = 20;
constexpr std::uint32_t kTwoChunks = kChunk + 100;

struct FailureCase {
    const char *name;
    FileCall call;
    // Counted from 1 among calls of the same kind; seek 1 is the source's, seek 2 the target's.
    std::uint64_t nth;
    std::int64_t shortenTo;  // kCallFails, or the most bytes the transfer moves
    std::int32_t expected;
    std::uint32_t bytesWritten;  // what reached the target before the failure stays there
};

class RangeCopyFailureTest : public FileCopyTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RangeCopyFailureTest, StopsWithTheCodeOfTheFailedTransfer) {
    const FailureCase &c = GetParam();
    const std::string source = patternBytes(3 * kChunk);
    setContents(firstPath_, source);
    FaultInjector faults;
    if (c.shortenTo == kCallFails) {
        faults.failCall(c.call, c.nth, EIO);
    } else {
        faults.shortenTransfer(c.call, c.nth, static_cast<std::uint32_t>(c.shortenTo));
    }

    // SecondWriteShort: the first write carries kChunk bytes, the second is capped at 50, so the
    // target holds 20 zero bytes and then kChunk + 50 source bytes from offset 10.
    EXPECT_EQ(StpCopyStreamOffset(first(), second(), kSourceOffset, kTargetOffset, kTwoChunks),
              c.expected);
    // When nothing was written, the expected target is empty: seeking the target to 20 alone does
    // not extend the file.
    EXPECT_EQ(contents(secondPath_),
              afterRangeCopy("", source, kSourceOffset, kTargetOffset, c.bytesWritten));
}

// The source is sought first, then the target.
INSTANTIATE_TEST_SUITE_P(
    Calls, RangeCopyFailureTest,
    ::testing::Values(
        FailureCase{"SourceSeekFails", FileCall::seek, 1, kCallFails, STASIS_E_READ, 0},
        FailureCase{"TargetSeekFails", FileCall::seek, 2, kCallFails, STASIS_E_WRITE, 0},
        FailureCase{"FirstReadFails", FileCall::read, 1, kCallFails, STASIS_E_READ, 0},
        FailureCase{"FirstReadShort", FileCall::read, 1, 100, STASIS_E_READ, 0},
        FailureCase{"SecondReadFails", FileCall::read, 2, kCallFails, STASIS_E_READ, kChunk},
        FailureCase{"SecondReadShort", FileCall::read, 2, 99, STASIS_E_READ, kChunk},
        FailureCase{"FirstWriteFails", FileCall::write, 1, kCallFails, STASIS_E_WRITE, 0},
        FailureCase{"FirstWriteShort", FileCall::write, 1, 4096, STASIS_E_WRITE, 4096},
        FailureCase{"SecondWriteFails", FileCall::write, 2, kCallFails, STASIS_E_WRITE, kChunk},
        FailureCase{"SecondWriteShort", FileCall::write, 2, 50, STASIS_E_WRITE, kChunk + 50}),
    CaseName{});

// ---- Refusals before any transfer ---------------------------------------------------------------

TEST_F(FileCopyTest, RangeCopyRefusesANullHandleWithoutTouchingTheOtherFile) {
    setContents(firstPath_, "source");
    setContents(secondPath_, "target");
    // Handle 0 stands for null; each pair puts it on the source, the target, or both.
    const std::tuple<FileHandle, FileHandle> pairs[] = {{0, second()}, {first(), 0}, {0, 0}};
    for (const auto &[source, target] : pairs) {
        SCOPED_TRACE(::testing::Message() << "source " << source << ", target " << target);
        const FaultInjector recorder;
        EXPECT_EQ(StpCopyStreamOffset(source, target, 0, 0, 6), STASIS_E_BAD_ARGUMENT);
        // No call at all is recorded, seeks included: the handles are checked before any file is
        // touched.
        EXPECT_TRUE(recorder.calls().empty());
    }
    EXPECT_EQ(contents(secondPath_), "target");
}

TEST_F(FileCopyTest, RangeCopyReportsAFailedAllocationBeforeAnyTransfer) {
    setContents(firstPath_, "source");
    setContents(secondPath_, "target");
    const FaultInjector recorder;
    // From the first allocation on, every allocation is made to fail.
    platform::failAllocationsFrom(1);

    EXPECT_EQ(StpCopyStreamOffset(first(), second(), 0, 0, 6), STASIS_E_NO_MEMORY);
    // Only reads and writes are counted; the allocation must fail before the first transfer.
    EXPECT_EQ(recorder.callCount(FileCall::read), 0u);
    EXPECT_EQ(recorder.callCount(FileCall::write), 0u);
    EXPECT_EQ(contents(secondPath_), "target");
}

}  // namespace
}  // namespace stasis::filecopy::test
