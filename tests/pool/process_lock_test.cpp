// Locks held by another process: while a child process holds the append lock or a region's lock
// byte through its own handle, an add or an insertion of this process is refused at once with -7
// and writes nothing; once the child lets go, both succeed.
#include "pool_fixture.h"
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "lock_bytes.h"

namespace stasis::test {
namespace {

class ProcessLock : public PoolTest {};

#if STASIS_POSIX
// Runs in the child: locks `byte` through a handle of its own, reports through `ready`, and
// holds the lock until `release` is written to (or closed).
[[noreturn]] void holdLock(const std::string &path, std::uint64_t byte, int ready, int release) {
    ::alarm(60);
    const Handle fd = openFile(path, false);
    const char locked = lockRegion(static_cast<std::uint32_t>(fd), byte, 1, 1) == 0 ? 'y' : 'n';
    if (::write(ready, &locked, 1) != 1) ::_exit(2);
    char go = 0;
    (void)::read(release, &go, 1);
    ::_exit(0);
}
#endif

TEST_F(ProcessLock, AddAndInsertionAreRefusedWhileAnotherProcessHoldsTheLock) {
    STASIS_SKIP_ON_WINDOWS("forks a child process that holds the lock");
#if STASIS_POSIX
    createPool({.listCapacity = 8, .regionCount = 1});
    const HostWord inserted = user.po(keyForSlot(20, 1));
    po(inserted).poolPos = appendRecord(keyForSlot(20, 1));
    for (const std::uint64_t byte : {std::uint64_t{STASIS_POOL_APPEND_LOCK_BYTE}, std::uint64_t{refhost::regionPosition(layout, 0)}}) {
        SCOPED_TRACE(byte);
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) holdLock(path, byte, ready[1], release[0]);
        char locked = 0;
        ASSERT_EQ(::read(ready[0], &locked, 1), 1);
        ASSERT_EQ(locked, 'y');

        const Bytes before = fileBytes();
        const HostWord added = user.po(keyForSlot(21, 2));
        if (byte == STASIS_POOL_APPEND_LOCK_BYTE) {
            EXPECT_EQ(add(added), STASIS_E_LOCK);
        } else {
            EXPECT_EQ(search(inserted, STASIS_POOL_INSERT), STASIS_E_LOCK);
        }
        EXPECT_EQ(fileBytes(), before);

        const char go = 'g';
        EXPECT_EQ(::write(release[1], &go, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

        if (byte == STASIS_POOL_APPEND_LOCK_BYTE) {
            EXPECT_EQ(add(added), 0);
        } else {
            EXPECT_EQ(search(inserted, STASIS_POOL_INSERT), 0);
        }
    }
#endif
}

}  // namespace
}  // namespace stasis::test
