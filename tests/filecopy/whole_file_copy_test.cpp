// StpFileCopy, StpFileCopyToStg and StpFileCopyFromStg: the whole source from offset 0 onto the
// target from offset 0, in 64 KiB chunks, and every way such a copy can fail.
#include <cerrno>
#include <tuple>

#include "file_copy_fixture.h"

namespace stasis::filecopy::test {
namespace {

using WholeFileCopy = int32_t(STASIS_STDCALL *)(uint32_t, uint32_t);

struct Entry {
    const char *name;
    WholeFileCopy copy;
};

const Entry kFileCopy{"FileCopy", StpFileCopy};
const Entry kToStg{"ToStg", StpFileCopyToStg};
const Entry kFromStg{"FromStg", StpFileCopyFromStg};
const auto kEveryEntry = ::testing::Values(kFileCopy, kToStg, kFromStg);

// ---- Successful copies --------------------------------------------------------------------------

class WholeFileSizeTest
    : public FileCopyTest,
      public ::testing::WithParamInterface<std::tuple<Entry, std::uint32_t>> {};

TEST_P(WholeFileSizeTest, CopiesTheWholeSourceOneReadAndOneWritePerChunk) {
    const auto &[entry, length] = GetParam();
    const std::string source = patternBytes(length);
    setContents(firstPath_, source);
    // The copy starts from offset 0 wherever the pointers stood.
    movePointer(first(), 5);
    movePointer(second(), 1234);

    const FaultInjector recorder;
    EXPECT_EQ(entry.copy(first(), second()), STASIS_OK);

    EXPECT_EQ(contents(secondPath_), source);
    // Every read asks for a whole chunk; every write carries just the chunk's bytes.
    const std::vector<std::uint32_t> chunks = chunkSizes(length);
    EXPECT_EQ(transfers(recorder, FileCall::read, first()),
              std::vector<std::uint32_t>(chunks.size(), kChunk));
    EXPECT_EQ(transfers(recorder, FileCall::write, second()), chunks);
    EXPECT_EQ(pointer(first()), length);
    EXPECT_EQ(pointer(second()), length);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WholeFileSizeTest,
    ::testing::Combine(kEveryEntry, ::testing::Values(0u, 1u, 4097u, kChunk - 1, kChunk,
                                                      kChunk + 1, 3 * kChunk + 5)),
    [](const auto &instance) {
        return std::string(std::get<0>(instance.param).name) + "_" +
               std::to_string(std::get<1>(instance.param));
    });

class WholeFileEntryTest : public FileCopyTest, public ::testing::WithParamInterface<Entry> {};

TEST_P(WholeFileEntryTest, LeavesTheTailOfALongerTarget) {
    const std::string source = patternBytes(kChunk + 1);
    const std::string target = patternBytes(2 * source.size(), 1);
    setContents(firstPath_, source);
    setContents(secondPath_, target);

    EXPECT_EQ(GetParam().copy(first(), second()), STASIS_OK);
    EXPECT_EQ(contents(secondPath_), source + target.substr(source.size()));
}

// ---- Refusals before any transfer ---------------------------------------------------------------

TEST_P(WholeFileEntryTest, RefusesANullHandleWithoutTouchingTheOtherFile) {
    setContents(firstPath_, "source");
    setContents(secondPath_, "target");
    const std::tuple<FileHandle, FileHandle> pairs[] = {{0, second()}, {first(), 0}, {0, 0}};
    for (const auto &[source, target] : pairs) {
        SCOPED_TRACE(::testing::Message() << "source " << source << ", target " << target);
        const FaultInjector recorder;
        EXPECT_EQ(GetParam().copy(source, target), STASIS_E_BAD_ARGUMENT);
        EXPECT_TRUE(recorder.calls().empty());
    }
    EXPECT_EQ(contents(secondPath_), "target");
}

TEST_P(WholeFileEntryTest, ReportsAFailedAllocationBeforeAnyTransfer) {
    setContents(firstPath_, patternBytes(100));
    setContents(secondPath_, "target");
    const FaultInjector recorder;
    platform::failAllocationsFrom(1);

    EXPECT_EQ(GetParam().copy(first(), second()), STASIS_E_NO_MEMORY);
    EXPECT_EQ(recorder.callCount(FileCall::read), 0u);
    EXPECT_EQ(recorder.callCount(FileCall::write), 0u);
    EXPECT_EQ(contents(secondPath_), "target");
}

// A length of 4 GiB or more does not fit the copy's 32-bit count: copying its low 32 bits would
// cut the file short, so the source is refused as unreadable.
TEST_P(WholeFileEntryTest, RefusesASourceOf4GiBOrMore) {
    const std::int64_t length = (std::int64_t{1} << 32) + kChunk;  // sparse: costs no disk space
    movePointer(first(), length - 1);
    ASSERT_EQ(platform::systemFiles().write(first(), "x", 1), 1);
    setContents(secondPath_, "target");
    const FaultInjector recorder;

    EXPECT_EQ(GetParam().copy(first(), second()), STASIS_E_READ);
    EXPECT_EQ(recorder.callCount(FileCall::read), 0u);
    EXPECT_EQ(recorder.callCount(FileCall::write), 0u);
    EXPECT_EQ(contents(secondPath_), "target");
}

INSTANTIATE_TEST_SUITE_P(Entries, WholeFileEntryTest, kEveryEntry, CaseName{});

// ---- Failed and short calls ---------------------------------------------------------------------

// Sentinel for FailureCase::shortenTo: the call fails outright.
constexpr std::int64_t kCallFails = -1;

struct FailureCase {
    const char *name;
    Entry entry;
    FileCall call;
    std::uint64_t nth;       // which call of its kind
    std::int64_t shortenTo;  // kCallFails, or the most bytes the transfer moves
    std::int32_t expected;
    std::uint32_t bytesWritten;  // the target's length afterwards: what was written stays
};

class WholeFileFailureTest : public FileCopyTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WholeFileFailureTest, StopsWithTheCodeOfTheFailedTransfer) {
    const FailureCase &c = GetParam();
    const std::string source = patternBytes(kChunk + 100);  // two chunks
    setContents(firstPath_, source);
    FaultInjector faults;
    if (c.shortenTo == kCallFails) {
        faults.failCall(c.call, c.nth, EIO);
    } else {
        faults.shortenTransfer(c.call, c.nth, static_cast<std::uint32_t>(c.shortenTo));
    }

    EXPECT_EQ(c.entry.copy(first(), second()), c.expected);
    EXPECT_EQ(contents(secondPath_), source.substr(0, c.bytesWritten));
}

// StpFileCopy and StpFileCopyToStg measure the source with its size, StpFileCopyFromStg by
// seeking to its end, so the seeks of the two kinds are numbered differently.
INSTANTIATE_TEST_SUITE_P(
    Calls, WholeFileFailureTest,
    ::testing::Values(
        FailureCase{"SizeFails", kFileCopy, FileCall::size, 1, kCallFails, STASIS_E_READ, 0},
        FailureCase{"SizeFailsToStg", kToStg, FileCall::size, 1, kCallFails, STASIS_E_READ, 0},
        FailureCase{"SizeNotNeededFromStg", kFromStg, FileCall::size, 1, kCallFails, STASIS_OK,
                    kChunk + 100},
        FailureCase{"EndSeekFailsFromStg", kFromStg, FileCall::seek, 1, kCallFails,
                    STASIS_E_READ, 0},
        FailureCase{"SourceSeekFails", kFileCopy, FileCall::seek, 1, kCallFails, STASIS_E_READ,
                    0},
        FailureCase{"SourceSeekFailsFromStg", kFromStg, FileCall::seek, 2, kCallFails,
                    STASIS_E_READ, 0},
        FailureCase{"TargetSeekFails", kToStg, FileCall::seek, 2, kCallFails, STASIS_E_WRITE, 0},
        FailureCase{"TargetSeekFailsFromStg", kFromStg, FileCall::seek, 3, kCallFails,
                    STASIS_E_WRITE, 0},
        FailureCase{"FirstReadFails", kFileCopy, FileCall::read, 1, kCallFails, STASIS_E_READ, 0},
        FailureCase{"FirstReadShort", kToStg, FileCall::read, 1, 100, STASIS_E_READ, 0},
        FailureCase{"SecondReadFails", kFromStg, FileCall::read, 2, kCallFails, STASIS_E_READ,
                    kChunk},
        FailureCase{"SecondReadShort", kFileCopy, FileCall::read, 2, 99, STASIS_E_READ, kChunk},
        FailureCase{"FirstWriteFails", kToStg, FileCall::write, 1, kCallFails, STASIS_E_WRITE, 0},
        FailureCase{"FirstWriteShort", kFromStg, FileCall::write, 1, 4096, STASIS_E_WRITE, 4096},
        FailureCase{"SecondWriteFails", kFileCopy, FileCall::write, 2, kCallFails,
                    STASIS_E_WRITE, kChunk},
        FailureCase{"SecondWriteShort", kToStg, FileCall::write, 2, 50, STASIS_E_WRITE,
                    kChunk + 50}),
    CaseName{});

// ---- A source that grew after it was measured ---------------------------------------------------

// File operations whose size reports `grownBy` bytes less than the file holds, as if the file
// grew between the measurement and the copy.
std::int64_t grownBy = 0;
std::int64_t sizeBeforeGrowth(FileHandle h) { return platform::systemFiles().size(h) - grownBy; }

struct GrowthCase {
    const char *name;
    std::uint32_t measured;
    std::uint32_t actual;
    std::int32_t expected;
    std::uint32_t bytesWritten;
};

class WholeFileGrowthTest : public FileCopyTest,
                            public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(WholeFileGrowthTest, FailsWhenTheLastReadBringsMoreThanMeasured) {
    const GrowthCase &c = GetParam();
    const std::string source = patternBytes(c.actual);
    setContents(firstPath_, source);
    grownBy = c.actual - c.measured;
    platform::FileOps growing = platform::systemFiles();
    growing.size = sizeBeforeGrowth;
    platform::setFiles(&growing);

    EXPECT_EQ(StpFileCopy(first(), second()), c.expected);
    EXPECT_EQ(contents(secondPath_), source.substr(0, c.bytesWritten));
}

// The full-size reads catch growth whenever the last chunk is short; a source measured at a
// whole number of chunks is copied as measured.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WholeFileGrowthTest,
    ::testing::Values(GrowthCase{"EmptyWhenMeasured", 0, 1, STASIS_E_READ, 0},
                      GrowthCase{"WithinTheOnlyChunk", 100, 101, STASIS_E_READ, 0},
                      GrowthCase{"WithinTheSecondChunk", kChunk + 10, kChunk + 11, STASIS_E_READ,
                                 kChunk},
                      GrowthCase{"AfterWholeChunks", kChunk, kChunk + 1, STASIS_OK, kChunk}),
    CaseName{});

// ---- GetFileAPIPointers -------------------------------------------------------------------------

TEST_F(FileCopyTest, GetFileAPIPointersProvidesNothing) {
    const FaultInjector recorder;
    for (const std::uint32_t argument : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetFileAPIPointers(argument), 0) << argument;
    }
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace stasis::filecopy::test
