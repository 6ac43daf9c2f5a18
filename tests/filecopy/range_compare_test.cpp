// StpCompareStreamOffset: 1 when two ranges hold the same bytes, 0 when they differ, -1 when
// either cannot be read in full; compared in 64 KiB chunks, stopping at the first difference.
#include <cerrno>
#include <tuple>

#include "file_copy_fixture.h"

namespace stasis::filecopy::test {
namespace {

constexpr std::int64_t kNoChange = -1;

struct CompareCase {
    const char *name;
    std::uint32_t firstOffset;   // bytes in front of the content in the first file
    std::uint32_t secondOffset;  // ... and in the second
    std::uint32_t contentLength;
    std::uint32_t count;
    std::int64_t changedAt;      // the byte of the content changed in the second file
    std::uint32_t secondCut;     // bytes missing from the end of the second file's content
    std::int32_t expected;
    std::size_t firstReads;      // chunks read from each file before the result was known
    std::size_t secondReads;
};

class RangeCompareTest : public FileCopyTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(RangeCompareTest, ComparesChunkByChunkAndStopsAtTheFirstDifference) {
    const CompareCase &c = GetParam();
    const std::string content = patternBytes(c.contentLength);
    std::string secondContent = content;
    if (c.changedAt != kNoChange) secondContent[static_cast<std::size_t>(c.changedAt)] ^= 0x5A;
    // A file that is not cut goes on after the content, so the range alone decides the result.
    const std::string after = "after";
    setContents(firstPath_, patternBytes(c.firstOffset, 2) + content + after);
    setContents(secondPath_,
                patternBytes(c.secondOffset, 3) +
                    (c.secondCut == 0 ? secondContent + after
                                      : secondContent.substr(0, c.contentLength - c.secondCut)));

    const FaultInjector recorder;
    EXPECT_EQ(StpCompareStreamOffset(first(), second(), c.firstOffset, c.secondOffset, c.count),
              c.expected);

    const std::vector<std::uint32_t> chunks = chunkSizes(c.count);
    const auto firstChunks = [&](std::size_t n) {
        return std::vector<std::uint32_t>(chunks.begin(), chunks.begin() + n);
    };
    EXPECT_EQ(transfers(recorder, FileCall::read, first()), firstChunks(c.firstReads));
    EXPECT_EQ(transfers(recorder, FileCall::read, second()), firstChunks(c.secondReads));
    EXPECT_EQ(recorder.callCount(FileCall::write), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeCompareTest,
    ::testing::Values(
        CompareCase{"EqualOverTwoChunks", 0, 0, kChunk + 1, kChunk + 1, kNoChange, 0, 1, 2, 2},
        CompareCase{"EqualAtDifferentOffsets", 17, 123456, 3 * kChunk, 3 * kChunk, kNoChange, 0,
                    1, 3, 3},
        CompareCase{"LastByteDiffers", 0, 0, kChunk + 1, kChunk + 1, kChunk, 0, 0, 2, 2},
        CompareCase{"FirstByteDiffers", 0, 0, kChunk + 1, kChunk + 1, 0, 0, 0, 1, 1},
        CompareCase{"DifferenceAtAChunksLastByte", 5, 9, 2 * kChunk, 2 * kChunk, kChunk - 1, 0,
                    0, 1, 1},
        CompareCase{"DifferenceJustPastTheRange", 5, 9, 1000, 999, 999, 0, 1, 1, 1},
        CompareCase{"NothingToCompare", 0, 0, 10, 0, 0, 0, 1, 1, 1},
        CompareCase{"SecondRangeEndsOneByteEarly", 0, 0, kChunk + 1, kChunk + 1, kNoChange, 1,
                    STASIS_E_READ, 2, 2},
        CompareCase{"FirstRangeRunsPastItsFile", 0, 0, 100, 200, kNoChange, 0, STASIS_E_READ, 1,
                    0},
        CompareCase{"DifferenceBeforeTheShortEnd", 0, 0, 2 * kChunk, 2 * kChunk, 5, 1, 0, 1, 1}),
    CaseName{});

TEST_F(FileCopyTest, RangeCompareOfNothingPastBothEndsIsEqual) {
    setContents(firstPath_, "abc");
    setContents(secondPath_, "xyz");
    EXPECT_EQ(StpCompareStreamOffset(first(), second(), 1000, 2000, 0), 1);
}

// ---- Failed and short calls ---------------------------------------------------------------------

constexpr std::int64_t kCallFails = -1;

struct FailureCase {
    const char *name;
    FileCall call;
    std::uint64_t nth;
    std::int64_t shortenTo;  // kCallFails, or the most bytes the transfer moves
};

class RangeCompareFailureTest : public FileCopyTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RangeCompareFailureTest, ReportsAnUnreadableRange) {
    const FailureCase &c = GetParam();
    const std::string content = patternBytes(kChunk + 100);  // two chunks, equal in both files
    setContents(firstPath_, content);
    setContents(secondPath_, content);
    FaultInjector faults;
    if (c.shortenTo == kCallFails) {
        faults.failCall(c.call, c.nth, EIO);
    } else {
        faults.shortenTransfer(c.call, c.nth, static_cast<std::uint32_t>(c.shortenTo));
    }

    EXPECT_EQ(StpCompareStreamOffset(first(), second(), 0, 0, kChunk + 100), STASIS_E_READ);
}

// Seeks and reads alternate between the files: first, second, first, second.
INSTANTIATE_TEST_SUITE_P(
    Calls, RangeCompareFailureTest,
    ::testing::Values(FailureCase{"FirstSeekFails", FileCall::seek, 1, kCallFails},
                      FailureCase{"SecondSeekFails", FileCall::seek, 2, kCallFails},
                      FailureCase{"FirstFilesReadFails", FileCall::read, 1, kCallFails},
                      FailureCase{"FirstFilesReadShort", FileCall::read, 1, 100},
                      FailureCase{"SecondFilesReadFails", FileCall::read, 2, kCallFails},
                      FailureCase{"SecondFilesReadShort", FileCall::read, 2, 10},
                      FailureCase{"FirstFilesSecondChunkShort", FileCall::read, 3, 99},
                      FailureCase{"SecondFilesSecondChunkFails", FileCall::read, 4, kCallFails}),
    CaseName{});

// ---- Refusals before any transfer ---------------------------------------------------------------

TEST_F(FileCopyTest, RangeCompareRefusesANullHandleWithoutTouchingTheOtherFile) {
    setContents(firstPath_, "same");
    setContents(secondPath_, "same");
    const std::tuple<FileHandle, FileHandle> pairs[] = {{0, second()}, {first(), 0}, {0, 0}};
    for (const auto &[one, other] : pairs) {
        SCOPED_TRACE(::testing::Message() << "first " << one << ", second " << other);
        const FaultInjector recorder;
        EXPECT_EQ(StpCompareStreamOffset(one, other, 0, 0, 4), STASIS_E_BAD_ARGUMENT);
        EXPECT_TRUE(recorder.calls().empty());
    }
}

// The compare takes two buffers; whichever allocation fails, the other buffer is freed too
// (checked by the fixture's live-block count).
class RangeCompareAllocationTest : public FileCopyTest,
                                   public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(RangeCompareAllocationTest, ReportsAFailedAllocationBeforeAnyRead) {
    setContents(firstPath_, "same");
    setContents(secondPath_, "same");
    const FaultInjector recorder;
    platform::failAllocationsFrom(GetParam());

    EXPECT_EQ(StpCompareStreamOffset(first(), second(), 0, 0, 4), STASIS_E_NO_MEMORY);
    EXPECT_EQ(recorder.callCount(FileCall::read), 0u);
}

INSTANTIATE_TEST_SUITE_P(FailingAllocation, RangeCompareAllocationTest, ::testing::Values(1u, 2u),
                         [](const auto &instance) {
                             return instance.param == 1 ? "FirstBuffer" : "SecondBuffer";
                         });

}  // namespace
}  // namespace stasis::filecopy::test
