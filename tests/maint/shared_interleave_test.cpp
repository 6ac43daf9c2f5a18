// Two processes on one shared database (mode M), each interleaving forced at the file call where
// it used to lose committed data. The child process wraps the file operations so that it stops at
// a chosen write and waits there while the parent runs its own operation to the end; pipes carry
// the handshake. Afterwards the file is opened again with the reference open procedure and every
// value that a call answered 0 for must read back.
//
// POSIX only (fork): the suite is compiled where STASIS_TESTS_CAN_FORK is set.
#if !defined(_WIN32)
#define STASIS_TESTS_CAN_FORK 1
#endif

#if defined(STASIS_TESTS_CAN_FORK)

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::OpenFile;
namespace platform = stasis::platform;

// The child's file operations: the system's, except that write calls for which `stopHere` says
// yes first tell the parent (one byte on `toParent`) and wait for its go (one byte on
// `fromParent`). One wrapper per process: the child installs it after the fork.
struct PauseAtWrite {
    static inline int toParent = -1;
    static inline int fromParent = -1;
    static inline bool paused = false;
    static inline std::function<bool(const void *, std::uint32_t)> stopHere;
    static inline platform::FileOps ops{};

    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count) {
        if (!paused && stopHere && stopHere(buffer, count)) {
            paused = true;
            const char ready = 'r';
            char go = 0;
            if (::write(toParent, &ready, 1) != 1 || ::read(fromParent, &go, 1) != 1) ::_exit(20);
            // 's': the process stops here for good, as if it had been cut off.
            if (go == 's') ::_exit(0);
        }
        return platform::systemFiles().write(h, buffer, count);
    }
    static void install() {
        ops = platform::systemFiles();
        ops.write = write;
        platform::setFiles(&ops);
    }
};

class SharedInterleaving : public stasis::test::BoundHost {
protected:
    SharedInterleaving() { refhost::installStandardSizeClasses(); }

    // Entries 1..kEntries committed twice, so that every entry's new member names a record that
    // the next write of a value that fits rewrites in place.
    void createDatabase() {
        OpenFile file(path);
        Database db(host, file.handle(), STASIS_MODE_M);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kBEntry);
        for (int round = 0; round < 2; ++round) {
            for (std::int32_t fi = 1; fi <= kBEntry; ++fi) ASSERT_EQ(db.store(fi, tagged(fi * 10 + round)), 0);
            ASSERT_EQ(db.commit(), 0);
        }
    }

    // Forks the child, which opens its own handle and database, runs `child` with the wrapper
    // installed and exits with its result (0 on success). The parent waits until the child is
    // paused, runs `whilePaused`, then lets the child go on (or, with `stopChild`, stop where it
    // is) and returns its exit status.
    int runChild(const std::function<bool(const void *, std::uint32_t)> &stopHere,
                 const std::function<int(Database &)> &child, const std::function<void()> &whilePaused,
                 bool stopChild = false) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            ::close(up[0]);
            ::close(down[1]);
            OpenFile file(path);
            Database db(host, file.handle(), STASIS_MODE_M);
            if (db.load() < 0) ::_exit(10);
            PauseAtWrite::toParent = up[1];
            PauseAtWrite::fromParent = down[0];
            PauseAtWrite::stopHere = stopHere;
            PauseAtWrite::install();
            ::_exit(child(db));
        }
        ::close(up[1]);
        ::close(down[0]);
        char ready = 0;
        const bool paused = ::read(up[0], &ready, 1) == 1;
        EXPECT_TRUE(paused) << "the child never reached its stop";
        if (paused) whilePaused();
        const char go = stopChild ? 's' : 'g';
        (void)::write(down[1], &go, 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(up[0]);
        ::close(down[1]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    // The two-pass save alone (primitive 275 on the root), as the host calls it: its result.
    static std::int32_t save(Database &db) {
        const HostWord answer = db.call(db.root(), STASIS_PRIM_SAVE, tagged(STASIS_SAVE_TWO_PASS));
        return answer == db.context() ? db.status().code : refhost::untagged(answer);
    }

    // A's entries are 1..kEntries; B's own entry is kBEntry (two users never write one stob).
    static constexpr std::int32_t kEntries = 20;
    static constexpr std::int32_t kBEntry = kEntries + 1;
    stasis::test::TempDir dir;
    std::string path = dir.file("shared.db");
};

// User B rewrites its value in place: its refill reads the file around the record, and A's whole
// save runs between that refill and B's write-back, and answers 0. B's write-back carries only the
// bytes B changed, so A's stob record, rewritten by the save, stays as A wrote it.
TEST_F(SharedInterleaving, AnInPlaceRewriteDoesNotUndoASaveThatRanBetweenItsRefillAndItsWriteBack) {
    createDatabase();
    OpenFile fileA(path);
    Database a(host, fileA.handle(), STASIS_MODE_M);
    ASSERT_GT(a.load(), 0);
    // A's new value is written before B starts (B will hold the append lock while it is paused).
    ASSERT_EQ(a.store(1, tagged(1111)), 0);

    std::int32_t aSaved = -100;
    const int child = runChild(
        // B's first write is the write-back of its rewrite.
        [](const void *, std::uint32_t) { return true; },
        [](Database &b) {
            const std::int32_t stored = b.store(2, tagged(22));
            if (stored != 0) return 30;
            return b.commit() == 0 ? 0 : 31;
        },
        [&] { aSaved = save(a); });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(aSaved, 0);

    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(loaded.value(1), tagged(1111)) << "A's saved value";
    EXPECT_EQ(loaded.value(2), tagged(22)) << "B's committed value";
    for (std::int32_t fi = 3; fi <= kBEntry; ++fi) EXPECT_EQ(loaded.value(fi), tagged(fi * 10 + 1));
}

// A saves 20 changes and stops for good in pass 2 (its process ends there); B's complete commit
// runs while A is between its passes. B's save is refused (-7) and writes nothing, so the file
// stays at 0x57 and the open procedure finishes A's save: all 20 changes or none, never a mix.
// B, told to try again, finds a file left between passes by another process (-9); it opens the
// database again, which finishes A's save, stores and commits its own value, and loses nothing.
TEST_F(SharedInterleaving, ASaveStoppedBetweenItsPassesIsNeverMarkedFinishedByAnotherSave) {
    createDatabase();
    OpenFile fileB(path);
    Database b(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(b.load(), 0);

    std::int32_t bCommitted = -100;
    bool sawCommitting = false;
    const int child = runChild(
        // A stops at the first write after the one that puts 0x57 at byte 15: in pass 2.
        [&sawCommitting](const void *buffer, std::uint32_t count) {
            if (sawCommitting) return true;
            sawCommitting = count == 1 && *static_cast<const std::uint8_t *>(buffer) == STASIS_SAVE_STATE_COMMITTING;
            return false;
        },
        [](Database &a) {
            for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                if (a.store(fi, tagged(5000 + fi)) != 0) return 40;
            (void)a.commit();
            return 41;  // never reached: the parent ends A while it is paused
        },
        [&] {
            ASSERT_EQ(b.store(kBEntry, tagged(777)), 0);
            bCommitted = b.commit();
        },
        true);
    EXPECT_EQ(child, 0);
    EXPECT_EQ(bCommitted, STASIS_E_LOCK);

    // A ended inside its save: its lock went with its process. B tries again.
    EXPECT_EQ(b.commit(), STASIS_E_UNCOMMITTED) << "the file still holds A's unfinished save";

    {
        OpenFile reading(path);
        Database loaded(host, reading.handle(), STASIS_MODE_M);
        ASSERT_GT(loaded.load(), 0);
        int changed = 0;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) changed += loaded.value(fi) == tagged(5000 + fi);
        EXPECT_TRUE(changed == 0 || changed == kEntries) << changed << " of A's changes are new";
    }

    // B opens again and commits its value.
    Database again(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(again.load(), 0);
    ASSERT_EQ(again.store(kBEntry, tagged(777)), 0);
    ASSERT_EQ(again.commit(), 0);
    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(loaded.value(kBEntry), tagged(777));
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(loaded.value(fi), tagged(5000 + fi));
}

}  // namespace

#endif  // STASIS_TESTS_CAN_FORK
