// One-byte locks: held per handle, refused at once with -7 when another handle holds the byte,
// whether that handle belongs to this process or to another one. Nothing waits.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

TEST_F(FsbufTest, LocksWithoutAFileSucceedWithoutEffect) {
    FaultInjector calls;
    EXPECT_EQ(StpFsbufLockRegion(0, 35, 1, 1), 0);
    EXPECT_EQ(StpFsbufLockRegion(0, 35, 1, 0), 0);
    StasisFsbuf *memory = memoryOnly(8);
    EXPECT_EQ(StpFsbufLock(memory, 512), 0);
    EXPECT_EQ(StpFsbufUnlock(memory, 512), 0);
    EXPECT_TRUE(calls.calls().empty());
}

TEST_F(FsbufTest, RefusedLockOrUnlockIsReportedAsMinusSeven) {
    StasisFsbuf *fsbuf = bound(16);
    FaultInjector faults;
    faults.failCall(FileCall::lock, 1, EACCES);
    faults.failCall(FileCall::unlock, 1, EBADF);
    EXPECT_EQ(StpFsbufLock(fsbuf, kAppendLockByte), STASIS_E_LOCK);
    EXPECT_EQ(StpFsbufUnlock(fsbuf, kAppendLockByte), STASIS_E_LOCK);
    const auto calls = faults.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].offset, kAppendLockByte);
    EXPECT_EQ(calls[0].count, 1u);
    EXPECT_EQ(fsbuf->lastError, 0u) << "lock failures are reported only by the result";
}

// The child opens the file itself, so that it owns its lock like another process's handle.
// Its exit code is the status StpFsbufLock returned, biased to stay positive.
int lockFromChildProcess(const std::string &path, refhost::RefHost &host) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);  // a lock that wrongly waits fails the test instead of hanging it
        const int fd = stasis::test::openFile(path, false);
        auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(8));
        StpFsbufInit(fsbuf, static_cast<std::uint32_t>(fd));
        ::_exit(100 + StpFsbufLock(fsbuf, kAppendLockByte));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : -1000 - WTERMSIG(status);
}

TEST_F(FsbufTest, AnotherProcessIsRefusedAtOnce) {
    StasisFsbuf *fsbuf = bound(16);
    ASSERT_EQ(StpFsbufLock(fsbuf, kAppendLockByte), 0);
    EXPECT_EQ(lockFromChildProcess(path, host), STASIS_E_LOCK);
    ASSERT_EQ(StpFsbufUnlock(fsbuf, kAppendLockByte), 0);
    EXPECT_EQ(lockFromChildProcess(path, host), 0);
}

}  // namespace
}  // namespace stasis::fsbuf::test
