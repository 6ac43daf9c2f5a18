// One-byte locks: held per handle, refused at once with -7 when another handle holds the byte,
// whether that handle belongs to this process or to another one. Nothing waits. (The calls a lock
// makes and the statuses of the system's refusals are in locks_refusal_test.cpp.)
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

constexpr std::uint32_t kAppendLockByte = 35;

TEST_F(FsbufTest, ASecondHandleIsRefusedTheLockedByteUntilItIsUnlocked) {
    StasisFsbuf *first = bound(16);
    const OpenFile again(path);
    auto *second = refhost::recordOf<StasisFsbuf>(host.fsbufObject(16));
    ASSERT_EQ(StpFsbufInit(second, again.handle()), 28);

    ASSERT_EQ(StpFsbufLock(first, kAppendLockByte), 0);
    EXPECT_EQ(StpFsbufLock(second, kAppendLockByte), STASIS_E_LOCK);
    EXPECT_EQ(StpFsbufLock(second, kAppendLockByte + 1), 0) << "only the one byte is taken";
    EXPECT_EQ(StpFsbufLockRegion(again.handle(), kAppendLockByte - 2, 4, 1), STASIS_E_LOCK);

    ASSERT_EQ(StpFsbufUnlock(first, kAppendLockByte), 0);
    EXPECT_EQ(StpFsbufLock(second, kAppendLockByte), 0);
    EXPECT_EQ(StpFsbufLock(first, kAppendLockByte), STASIS_E_LOCK);
}

#if STASIS_POSIX
// The child opens the file itself, so that it owns its lock like another process's handle.
// Its exit code is the status StpFsbufLock returned, biased to stay positive.
int lockFromChildProcess(const std::string &path, refhost::RefHost &host) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);  // a lock that wrongly waits fails the test instead of hanging it
        const stasis::test::Handle fd = stasis::test::openFile(path, false);
        auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(8));
        StpFsbufInit(fsbuf, fd);
        ::_exit(100 + StpFsbufLock(fsbuf, kAppendLockByte));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : -1000 - WTERMSIG(status);
}
#endif

TEST_F(FsbufTest, AnotherProcessIsRefusedAtOnce) {
    STASIS_SKIP_ON_WINDOWS("forks a child process; locks are per handle, as the tests above show");
#if STASIS_POSIX
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufLock(fsbuf, kAppendLockByte), 0);
    EXPECT_EQ(lockFromChildProcess(path, host), STASIS_E_LOCK);
    ASSERT_EQ(StpFsbufUnlock(fsbuf, kAppendLockByte), 0);
    EXPECT_EQ(lockFromChildProcess(path, host), 0);
#endif
}

}  // namespace
}  // namespace stasis::fsbuf::test
