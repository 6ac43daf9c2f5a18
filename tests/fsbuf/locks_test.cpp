// One-byte locks: held per handle, refused at once with -7 when another handle holds the byte,
// whether that handle belongs to this process or to another one. Nothing waits.
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "fsbuf_fixture.h"
#include "system_errors.h"

namespace stasis::fsbuf::test {
namespace {

namespace system_error = stasis::test::system_error;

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

// -7 says "another handle holds it, try again"; a lock or unlock that the system refuses for any
// other cause can never succeed by trying again, and is -16.
TEST_F(FsbufTest, OnlyALockHeldElsewhereIsMinusSeven) {
    struct Case {
        const char *what;
        FileCall kind;
        std::uint32_t error;
        std::int32_t status;
    };
    const Case cases[] = {
        {"lock held elsewhere", FileCall::lock, system_error::kLockHeld, STASIS_E_LOCK},
        {"lock held elsewhere (second code)", FileCall::lock, system_error::kLockHeldToo, STASIS_E_LOCK},
        {"lock on a bad handle", FileCall::lock, system_error::kBadHandle, STASIS_E_BAD_ARGUMENT},
        {"lock of a range the system cannot lock", FileCall::lock, system_error::kInvalidArgument,
         STASIS_E_BAD_ARGUMENT},
        {"unlock on a bad handle", FileCall::unlock, system_error::kBadHandle, STASIS_E_BAD_ARGUMENT},
        {"unlock refused with a held-elsewhere code", FileCall::unlock, system_error::kLockHeld,
         STASIS_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StasisFsbuf *fsbuf = bound(16);
        FaultInjector faults;
        faults.failCall(c.kind, 1, c.error);
        const std::int32_t status = c.kind == FileCall::lock ? StpFsbufLock(fsbuf, kAppendLockByte)
                                                             : StpFsbufUnlock(fsbuf, kAppendLockByte);
        EXPECT_EQ(status, c.status);
        const auto calls = faults.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].offset, kAppendLockByte);
        EXPECT_EQ(calls[0].count, 1u);
        EXPECT_EQ(fsbuf->lastError, 0u) << "lock failures are reported only by the result";
    }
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
