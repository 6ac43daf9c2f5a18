// Byte-range locks: held per handle, never waiting, as Win32 LockFile behaves. Byte 35 is the
// byte the store locks while it appends.
#include "platform_test_file.h"
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace stasis::platform::test {
namespace {

constexpr std::uint32_t appendLockByte = 35;

const FileOps &ops() { return systemFiles(); }

bool isConflict(std::uint32_t error) { return lockHeldElsewhere(error); }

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

#if STASIS_POSIX
// What a forked child saw when it opened the file itself and tried the lock.
enum ChildOutcome { granted = 10, refused = 11, otherError = 12 };

// Runs the attempt in a child process and returns its outcome. The child never waits for the
// lock; the alarm only turns a lock call that wrongly blocks into a failed test instead of a hang.
int lockInChildProcess(const std::string &path) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        const FileHandle fd = stasis::test::openFile(path, false);
        const bool locked = ops().lock(fd, appendLockByte, 1);
        if (locked) ::_exit(granted);
        ::_exit(isConflict(ops().lastError()) ? refused : otherError);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
#endif

TEST_F(PlatformFileTest, AnotherProcessIsRefusedWithoutWaiting) {
    STASIS_SKIP_ON_WINDOWS("forks a child process; locks are per handle, as the tests above show");
#if STASIS_POSIX
    ASSERT_TRUE(ops().lock(handle(), appendLockByte, 1));
    EXPECT_EQ(lockInChildProcess(path_), refused);

    ASSERT_TRUE(ops().unlock(handle(), appendLockByte, 1));
    EXPECT_EQ(lockInChildProcess(path_), granted);
#endif
}

}  // namespace
}  // namespace stasis::platform::test
