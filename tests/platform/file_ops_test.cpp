// The system's file operations on descriptors: positions, transfers, file size, errors.
#include <cerrno>
#include <climits>

#include "platform_test_file.h"
#include "system_errors.h"

namespace stasis::platform::test {
namespace {

namespace system_error = stasis::test::system_error;

// Goes to systemFiles() rather than files(), so these tests exercise the system's own operations
// even while another table is installed.
const FileOps &ops() { return systemFiles(); }

TEST_F(PlatformFileTest, WriteThenReadBackAtTheHandlesOwnPointer) {
    const std::string bytes = hundredBytes();
    // Two writes of 60 and 40 bytes leave the handle's pointer at 100, equal to the size, so the
    // read below must first seek back to 0.
    EXPECT_EQ(ops().write(handle(), bytes.data(), 60), 60);
    EXPECT_EQ(ops().write(handle(), bytes.data() + 60, 40), 40);
    // A seek of 0 from the current position is how these tests ask for the pointer without moving
    // it.
    EXPECT_EQ(ops().seek(handle(), 0, SeekFrom::current), 100);
    EXPECT_EQ(ops().size(handle()), 100);

    ASSERT_EQ(ops().seek(handle(), 0, SeekFrom::start), 0);
    std::string back(100, '\0');
    EXPECT_EQ(ops().read(handle(), back.data(), 100), 100);
    EXPECT_EQ(back, bytes);
}

// Each case seeks after the file is filled with 100 bytes and the pointer is set to 10:
// FromCurrentBack gives 10 - 10 = 0 and FromEndBack gives 100 - 4 = 96.
struct SeekCase {
    const char *name;
    SeekFrom from;
    std::int64_t offset;
    std::int64_t expected;  // the new position, each case starting at position 10
};

class SeekTest : public PlatformFileTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, MovesThePointerRelativeToItsBase) {
    fill(hundredBytes());
    ASSERT_EQ(ops().seek(handle(), 10, SeekFrom::start), 10);
    const SeekCase &c = GetParam();
    EXPECT_EQ(ops().seek(handle(), c.offset, c.from), c.expected);
    // The next read starts at the new position.
    if (c.expected < 100) {
        // Only positions inside the 100 bytes have a byte to read, so the cases at 110 and 5 GiB
        // check the returned position alone.
        char byte = 0;
        ASSERT_EQ(ops().read(handle(), &byte, 1), 1);
        EXPECT_EQ(byte, hundredBytes()[static_cast<std::size_t>(c.expected)]);
    }
}

// Beyond4GiB seeks to 5 << 30 = 5368709120, which does not fit in 32 bits, so seek must carry the
// position as a 64-bit value both ways.
INSTANTIATE_TEST_SUITE_P(
    Bases, SeekTest,
    ::testing::Values(SeekCase{"FromStart", SeekFrom::start, 42, 42},
                      SeekCase{"FromCurrentForward", SeekFrom::current, 5, 15},
                      SeekCase{"FromCurrentBack", SeekFrom::current, -10, 0},
                      SeekCase{"FromEndBack", SeekFrom::end, -4, 96},
                      SeekCase{"FromEndPastTheEnd", SeekFrom::end, 10, 110},
                      SeekCase{"Beyond4GiB", SeekFrom::start, 5LL << 30, 5LL << 30}),
    CaseName{});

// far is 5 GiB + 7; one byte written there makes the size far + 1, so size is reported in 64 bits
// too.
TEST_F(PlatformFileTest, WritingBeyond4GiBGrowsTheFileThere) {
    // The file is sparse: the gap costs no disk space.
    const std::int64_t far = (5LL << 30) + 7;
    ASSERT_EQ(ops().seek(handle(), far, SeekFrom::start), far);
    ASSERT_EQ(ops().write(handle(), "x", 1), 1);
    EXPECT_EQ(ops().size(handle()), far + 1);
}

// asked is the byte count passed to read, and expected is what read must return.
struct ShortReadCase {
    const char *name;
    std::int64_t position;
    std::uint32_t asked;
    std::int32_t expected;
};

class ShortReadTest : public PlatformFileTest,
                      public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(ShortReadTest, ReadsOnlyUpToTheEndOfTheFile) {
    fill(hundredBytes());
    const ShortReadCase &c = GetParam();
    ASSERT_EQ(ops().seek(handle(), c.position, SeekFrom::start), c.position);
    // The buffer is prefilled with '#' so that bytes the read did not write can be told from bytes
    // it did.
    std::string buffer(c.asked, '#');
    // AcrossTheEnd starts at 90 and asks for 32, but only 100 - 90 = 10 bytes remain, so read
    // returns 10; at or past the end it returns 0, not -1.
    ASSERT_EQ(ops().read(handle(), buffer.data(), c.asked), c.expected);
    const auto moved = static_cast<std::size_t>(c.expected);
    // The guard matters for PastTheEnd: substr(150, 0) on the 100-byte string would throw
    // std::out_of_range.
    if (moved > 0) {
        EXPECT_EQ(buffer.substr(0, moved),
                  hundredBytes().substr(static_cast<std::size_t>(c.position), moved));
    }
    // Bytes past the count are left as they were.
    EXPECT_EQ(buffer.substr(moved), std::string(c.asked - moved, '#'));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ShortReadTest,
    ::testing::Values(ShortReadCase{"Whole", 0, 100, 100},
                      ShortReadCase{"AcrossTheEnd", 90, 32, 10},
                      ShortReadCase{"AtTheEnd", 100, 8, 0},
                      ShortReadCase{"PastTheEnd", 150, 8, 0}),
    CaseName{});

// pointer is where the handle stands when setEndOfFile is called.
struct EndOfFileCase {
    const char *name;
    std::int64_t pointer;
};

class SetEndOfFileTest : public PlatformFileTest,
                         public ::testing::WithParamInterface<EndOfFileCase> {};

TEST_P(SetEndOfFileTest, CutsOrExtendsAtThePointer) {
    fill(hundredBytes());
    const std::int64_t pointer = GetParam().pointer;
    ASSERT_EQ(ops().seek(handle(), pointer, SeekFrom::start), pointer);
    // setEndOfFile makes the size equal to the current pointer, shrinking the file or extending
    // it.
    ASSERT_TRUE(ops().setEndOfFile(handle()));
    EXPECT_EQ(ops().size(handle()), pointer);
    // The pointer stays where it was.
    EXPECT_EQ(ops().seek(handle(), 0, SeekFrom::current), pointer);

    const std::string all = contents();
    // kept is min(100, pointer): Shrink keeps 40 original bytes, Empty keeps none, and Extend
    // keeps 100 and expects 100 zero bytes after them.
    const std::size_t kept = std::min<std::size_t>(100, static_cast<std::size_t>(pointer));
    EXPECT_EQ(all.substr(0, kept), hundredBytes().substr(0, kept));
    EXPECT_EQ(all.substr(kept), std::string(all.size() - kept, '\0')) << "extension reads as zeros";
}

INSTANTIATE_TEST_SUITE_P(Pointers, SetEndOfFileTest,
                         ::testing::Values(EndOfFileCase{"Shrink", 40}, EndOfFileCase{"Empty", 0},
                                           EndOfFileCase{"Unchanged", 100},
                                           EndOfFileCase{"Extend", 200}),
                         CaseName{});

TEST_F(PlatformFileTest, FlushSucceedsOnAWrittenFile) {
    fill(hundredBytes());
    EXPECT_TRUE(ops().flush(handle()));
}

// A descriptor number far above any the process has open.
constexpr FileHandle closedHandle = 1'000'000;

struct FailureCase {
    const char *name;
    bool (*fails)(FileHandle h);  // runs the operation, true when it reported failure
    // error is the code lastError must return right after the failing call.
    std::uint32_t error;
};

// Each helper turns its operation's failure convention into a bool: -1 for seek, read, write and
// size, false for the rest.
bool seekFails(FileHandle h) { return ops().seek(h, 0, SeekFrom::start) == -1; }
bool readFails(FileHandle h) {
    char byte = 0;
    return ops().read(h, &byte, 1) == -1;
}
bool writeFails(FileHandle h) { return ops().write(h, "x", 1) == -1; }
bool sizeFails(FileHandle h) { return ops().size(h) == -1; }
bool setEndOfFileFails(FileHandle h) { return !ops().setEndOfFile(h); }
bool flushFails(FileHandle h) { return !ops().flush(h); }
bool lockFails(FileHandle h) { return !ops().lock(h, 35, 1); }
bool unlockFails(FileHandle h) { return !ops().unlock(h, 35, 1); }

// Derives from PlatformTest rather than PlatformFileTest because no file is needed; every call
// goes to closedHandle.
class FailureTest : public PlatformTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsFailureAndKeepsTheErrorForLastError) {
    EXPECT_TRUE(GetParam().fails(closedHandle));
    EXPECT_EQ(ops().lastError(), GetParam().error);
}

// All eight operations are expected to report the same kBadHandle code for the unopened
// descriptor.
INSTANTIATE_TEST_SUITE_P(
    ClosedHandle, FailureTest,
    ::testing::Values(FailureCase{"Seek", seekFails, system_error::kBadHandle},
                      FailureCase{"Read", readFails, system_error::kBadHandle},
                      FailureCase{"Write", writeFails, system_error::kBadHandle},
                      FailureCase{"Size", sizeFails, system_error::kBadHandle},
                      FailureCase{"SetEndOfFile", setEndOfFileFails, system_error::kBadHandle},
                      FailureCase{"Flush", flushFails, system_error::kBadHandle},
                      FailureCase{"Lock", lockFails, system_error::kBadHandle},
                      FailureCase{"Unlock", unlockFails, system_error::kBadHandle}),
    CaseName{});

TEST_F(PlatformFileTest, InvalidArgumentsFailWithEinval) {
    // A negative position from the start is refused and leaves kNegativeSeek.
    EXPECT_EQ(ops().seek(handle(), -1, SeekFrom::start), -1);
    EXPECT_EQ(ops().lastError(), system_error::kNegativeSeek);
    // A zero length would mean "to the end of the file" to fcntl; it is refused instead, on
    // every system alike.
    EXPECT_FALSE(ops().lock(handle(), 35, 0));
    EXPECT_EQ(ops().lastError(), system_error::kInvalidArgument);
}

TEST_F(PlatformFileTest, LastErrorSurvivesLaterSuccessesAndSystemCalls) {
    char byte = 0;
    // The failed read saves kBadHandle as the last error.
    ASSERT_EQ(ops().read(closedHandle, &byte, 1), -1);
    // Successful operations and a failing call outside the layer leave the saved code alone.
    fill(hundredBytes());
    errno = ENOMEM;
    // errno now holds ENOMEM, yet lastError still gives kBadHandle, so the code is kept apart from
    // errno.
    EXPECT_EQ(ops().lastError(), system_error::kBadHandle);
    // The next failure replaces it.
    ASSERT_EQ(ops().seek(handle(), -5, SeekFrom::start), -1);
    EXPECT_EQ(ops().lastError(), system_error::kNegativeSeek);
}

}  // namespace
}  // namespace stasis::platform::test
