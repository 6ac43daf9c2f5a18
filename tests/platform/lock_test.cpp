// Byte-range locks: held per handle, never waiting, as Win32 LockFile behaves. Byte 35 is the
// byte the store locks while it appends.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform_test_file.h"

namespace stasis::platform::test {
namespace {

constexpr std::uint32_t appendLockByte = 35;

const FileOps &ops() { return systemFiles(); }

bool isConflict(std::uint32_t error) { return error == EAGAIN || error == EACCES; }

TEST_F(PlatformFileTest, TwoHandlesInOneProcessExcludeEachOther) {
    const OpenFile second(path_);

    ASSERT_TRUE(ops().lock(handle(), appendLockByte, 1));
    EXPECT_FALSE(ops().lock(second.handle(), appendLockByte, 1));
    EXPECT_TRUE(isConflict(ops().lastError())) << ops().lastError();
    // Only the locked byte is taken: its neighbours and wider ranges are told apart.
    EXPECT_TRUE(ops().lock(second.handle(), appendLockByte + 1, 1));
    EXPECT_FALSE(ops().lock(second.handle(), appendLockByte - 5, 10));

    ASSERT_TRUE(ops().unlock(handle(), appendLockByte, 1));
    EXPECT_TRUE(ops().lock(second.handle(), appendLockByte, 1));
    EXPECT_FALSE(ops().lock(handle(), appendLockByte, 1));
}

TEST_F(PlatformFileTest, ClosingAHandleReleasesItsLocks) {
    {
        const OpenFile first(path_);
        ASSERT_TRUE(ops().lock(first.handle(), appendLockByte, 1));
        ASSERT_FALSE(ops().lock(handle(), appendLockByte, 1));
    }
    EXPECT_TRUE(ops().lock(handle(), appendLockByte, 1));
}

// What a forked child saw when it opened the file itself and tried the lock.
enum ChildOutcome { granted = 10, refused = 11, otherError = 12 };

// Runs the attempt in a child process and returns its outcome. The child never waits for the
// lock; the alarm only turns a lock call that wrongly blocks into a failed test instead of a hang.
int lockInChildProcess(const std::string &path) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        const int fd = stasis::test::openFile(path, false);
        const bool locked = ops().lock(static_cast<FileHandle>(fd), appendLockByte, 1);
        if (locked) ::_exit(granted);
        ::_exit(isConflict(ops().lastError()) ? refused : otherError);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(PlatformFileTest, AnotherProcessIsRefusedWithoutWaiting) {
    ASSERT_TRUE(ops().lock(handle(), appendLockByte, 1));
    EXPECT_EQ(lockInChildProcess(path_), refused);

    ASSERT_TRUE(ops().unlock(handle(), appendLockByte, 1));
    EXPECT_EQ(lockInChildProcess(path_), granted);
}

}  // namespace
}  // namespace stasis::platform::test
