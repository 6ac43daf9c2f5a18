// The FaultInjector: failed calls reach the caller with their error code, shortened transfers
// really move fewer bytes, and every call is recorded.
#include <cerrno>

#include "platform_test_file.h"
#include "system_errors.h"

namespace stasis::platform::test {
namespace {

using FaultInjectionTest = PlatformFileTest;

struct InjectedFailureCase {
    const char *name;
    FileCall kind;
    bool (*fails)(FileHandle h);  // runs the operation through files(), true when it failed
};

bool seekFails(FileHandle h) { return files().seek(h, 50, SeekFrom::start) == -1; }
bool readFails(FileHandle h) {
    char byte = 0;
    return files().read(h, &byte, 1) == -1;
}
bool writeFails(FileHandle h) { return files().write(h, "!", 1) == -1; }
bool sizeFails(FileHandle h) { return files().size(h) == -1; }
bool setEndOfFileFails(FileHandle h) { return !files().setEndOfFile(h); }
bool flushFails(FileHandle h) { return !files().flush(h); }
bool lockFails(FileHandle h) { return !files().lock(h, 35, 1); }
bool unlockFails(FileHandle h) { return !files().unlock(h, 35, 1); }

class InjectedFailureTest : public PlatformFileTest,
                            public ::testing::WithParamInterface<InjectedFailureCase> {};

TEST_P(InjectedFailureTest, FailsWithTheChosenCodeWithoutReachingTheSystem) {
    fill(hundredBytes());
    ASSERT_EQ(systemFiles().seek(handle(), 10, SeekFrom::start), 10);
    const InjectedFailureCase &c = GetParam();
    // Windows refuses to unlock a byte that is not locked: the unlock case holds the byte first,
    // so that the unlock that does reach the system has something to release.
    const bool holdsLock = c.kind == FileCall::unlock;
    if (holdsLock) {
        ASSERT_TRUE(systemFiles().lock(handle(), 35, 1));
    }
    FaultInjector faults;
    faults.failCall(c.kind, 1, ENOSPC);

    EXPECT_TRUE(c.fails(handle()));
    EXPECT_EQ(files().lastError(), static_cast<std::uint32_t>(ENOSPC));
    // Nothing happened: the pointer, the size and the lock are as they were.
    EXPECT_EQ(systemFiles().seek(handle(), 0, SeekFrom::current), 10);
    EXPECT_EQ(systemFiles().size(handle()), 100);
    {
        const OpenFile other(path_);
        EXPECT_EQ(systemFiles().lock(other.handle(), 35, 1), !holdsLock);
        if (!holdsLock) {
            EXPECT_TRUE(systemFiles().unlock(other.handle(), 35, 1));
        }
    }
    // Only the first call of the kind fails.
    EXPECT_FALSE(c.fails(handle()));
    EXPECT_EQ(faults.callCount(c.kind), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InjectedFailureTest,
    ::testing::Values(InjectedFailureCase{"Seek", FileCall::seek, seekFails},
                      InjectedFailureCase{"Read", FileCall::read, readFails},
                      InjectedFailureCase{"Write", FileCall::write, writeFails},
                      InjectedFailureCase{"Size", FileCall::size, sizeFails},
                      InjectedFailureCase{"SetEndOfFile", FileCall::setEndOfFile,
                                          setEndOfFileFails},
                      InjectedFailureCase{"Flush", FileCall::flush, flushFails},
                      InjectedFailureCase{"Lock", FileCall::lock, lockFails},
                      InjectedFailureCase{"Unlock", FileCall::unlock, unlockFails}),
    CaseName{});

TEST_F(FaultInjectionTest, FailsOnlyTheChosenCallAndLeavesTheFileAsItWas) {
    FaultInjector faults;
    faults.failCall(FileCall::write, 2, ENOSPC);

    EXPECT_EQ(files().write(handle(), "one", 3), 3);
    EXPECT_EQ(files().write(handle(), "two", 3), -1);
    EXPECT_EQ(files().write(handle(), "six", 3), 3);
    EXPECT_EQ(contents(), "onesix");
    // Successes after the injected failure do not change the reported code ...
    EXPECT_EQ(files().lastError(), static_cast<std::uint32_t>(ENOSPC));
    // ... but a real failure does.
    EXPECT_EQ(files().seek(handle(), -1, SeekFrom::start), -1);
    EXPECT_EQ(files().lastError(), stasis::test::system_error::kNegativeSeek);
}

TEST_F(FaultInjectionTest, FailsEveryCallFromTheChosenOneOn) {
    FaultInjector faults;
    faults.failCallsFrom(FileCall::flush, 2, EIO);
    EXPECT_TRUE(files().flush(handle()));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(files().flush(handle()));
    EXPECT_EQ(files().lastError(), static_cast<std::uint32_t>(EIO));
}

TEST_F(FaultInjectionTest, ShortenedTransfersMoveOnlyTheAllowedBytes) {
    FaultInjector faults;
    faults.shortenTransfer(FileCall::write, 1, 3);
    faults.shortenTransfer(FileCall::read, 2, 2);

    EXPECT_EQ(files().write(handle(), "abcdef", 6), 3);
    EXPECT_EQ(contents(), "abc");
    EXPECT_EQ(files().write(handle(), "def", 3), 3);

    ASSERT_EQ(files().seek(handle(), 0, SeekFrom::start), 0);
    std::string buffer(6, '#');
    EXPECT_EQ(files().read(handle(), buffer.data(), 1), 1);
    EXPECT_EQ(files().read(handle(), buffer.data() + 1, 5), 2);
    EXPECT_EQ(buffer, "abc###");
    // The pointer moved by what was really read.
    EXPECT_EQ(files().seek(handle(), 0, SeekFrom::current), 3);
}

TEST_F(FaultInjectionTest, RecordsEveryCallWithItsArgumentsAndResult) {
    const FileHandle h = handle();
    FaultInjector faults;
    faults.failCall(FileCall::flush, 1, EIO);

    char buffer[4] = {};
    files().write(h, "hello", 5);
    files().seek(h, 1, SeekFrom::start);
    files().read(h, buffer, 4);
    files().size(h);
    files().lock(h, 35, 1);
    files().flush(h);
    files().unlock(h, 35, 1);
    files().seek(h, 2, SeekFrom::start);
    files().setEndOfFile(h);

    const std::vector<RecordedCall> expected{
        {FileCall::write, h, 0, 5, 5},       {FileCall::seek, h, 1, 0, 1},
        {FileCall::read, h, 0, 4, 4},        {FileCall::size, h, 0, 0, 5},
        {FileCall::lock, h, 35, 1, 1},       {FileCall::flush, h, 0, 0, 0},
        {FileCall::unlock, h, 35, 1, 1},     {FileCall::seek, h, 2, 0, 2},
        {FileCall::setEndOfFile, h, 0, 0, 1}};
    EXPECT_EQ(faults.calls(), expected);

    faults.clearRecord();
    EXPECT_TRUE(faults.calls().empty());
    EXPECT_EQ(faults.callCount(FileCall::seek), 2u) << "clearing the record keeps the numbering";
}

TEST_F(FaultInjectionTest, RestoresThePreviousOperationsWhenDestroyed) {
    const FileOps custom = systemFiles();
    setFiles(&custom);
    {
        FaultInjector faults;
        EXPECT_NE(&files(), &custom);
        // Calls go on to the table that was in force.
        EXPECT_EQ(files().size(handle()), 0);
    }
    EXPECT_EQ(&files(), &custom);
    setFiles(nullptr);
    EXPECT_EQ(&files(), &systemFiles());
}

}  // namespace
}  // namespace stasis::platform::test
