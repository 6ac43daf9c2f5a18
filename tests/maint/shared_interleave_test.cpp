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

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "file_bytes.h"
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

    // Write calls for which `failHere` says yes fail once (nothing written), as a full disk would.
    static inline std::function<bool(const void *, std::uint32_t)> failHere;
    static inline bool failed = false;

    // Tells the parent that the child stands still and waits for its go.
    static void handshake() {
        const char ready = 'r';
        char go = 0;
        if (::write(toParent, &ready, 1) != 1 || ::read(fromParent, &go, 1) != 1) ::_exit(20);
        // 's': the process stops here for good, as if it had been cut off.
        if (go == 's') ::_exit(0);
    }

    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count) {
        if (!paused && stopHere && stopHere(buffer, count)) {
            paused = true;
            handshake();
        }
        if (!failed && failHere && failHere(buffer, count)) {
            failed = true;
            return -1;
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

    // A child process of the helpers below: its pid and its ends of the two pipes.
    struct Child {
        pid_t pid = -1;
        int fromChild = -1;
        int toChild = -1;
    };

    // Forks a child that opens its own handle and database (and, with `loadFirst`, reads it),
    // installs the wrapper with `stopHere` and `failHere`, runs `body` and exits with its result.
    Child start(const std::function<int(Database &)> &body,
                const std::function<bool(const void *, std::uint32_t)> &stopHere = {},
                const std::function<bool(const void *, std::uint32_t)> &failHere = {}, bool loadFirst = true) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            ::close(up[0]);
            ::close(down[1]);
            OpenFile file(path);
            Database db(host, file.handle(), STASIS_MODE_M);
            if (loadFirst && db.load() < 0) ::_exit(10);
            PauseAtWrite::toParent = up[1];
            PauseAtWrite::fromParent = down[0];
            PauseAtWrite::stopHere = stopHere;
            PauseAtWrite::failHere = failHere;
            PauseAtWrite::install();
            ::_exit(body(db));
        }
        ::close(up[1]);
        ::close(down[0]);
        return {pid, up[0], down[1]};
    }
    // True once the child stands still (at its stop, or in a handshake of its body); false when it
    // ended without.
    static bool standsStill(const Child &child) {
        char ready = 0;
        return ::read(child.fromChild, &ready, 1) == 1;
    }
    // Lets the child go on ('g') or stop for good ('s') if it stands still, and waits for its end:
    // its exit status.
    static int finish(const Child &child, char go = 'g') {
        // A child that ended without standing still has closed its end: the go is lost, and the
        // write must not end this process with SIGPIPE.
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        (void)::write(child.toChild, &go, 1);
        ::sigaction(SIGPIPE, &previous, nullptr);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.fromChild);
        ::close(child.toChild);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    // A stop at the write that puts `state` at byte 15.
    static std::function<bool(const void *, std::uint32_t)> atSaveState(std::uint8_t state) {
        return [state](const void *buffer, std::uint32_t count) {
            return count == 1 && *static_cast<const std::uint8_t *>(buffer) == state;
        };
    }
    // A stop at the first write after the one that puts 0x57 at byte 15: in pass 2.
    static std::function<bool(const void *, std::uint32_t)> inPassTwo() {
        auto sawCommitting = std::make_shared<bool>(false);
        return [sawCommitting](const void *buffer, std::uint32_t count) {
            if (*sawCommitting) return true;
            *sawCommitting = count == 1 && *static_cast<const std::uint8_t *>(buffer) == STASIS_SAVE_STATE_COMMITTING;
            return false;
        };
    }
    // How many of entries 1..kEntries read `base` + fi in a fresh open; -1 when it cannot open.
    int entriesReading(std::int32_t base) {
        OpenFile reading(path);
        Database loaded(host, reading.handle(), STASIS_MODE_M);
        if (loaded.load() <= 0) return -1;
        int count = 0;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) count += loaded.value(fi) == tagged(base + fi);
        return count;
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
    // A shared database's first store into a committed entry appends its value; B's second store
    // rewrites that record in place. B stops at its first write after the first store's record
    // is on the file: the write-back of its rewrite.
    const auto rewriting = std::make_shared<bool>(false);
    const int child = runChild(
        [rewriting](const void *, std::uint32_t) { return *rewriting; },
        [rewriting](Database &b) {
            if (b.store(2, tagged(21)) != 0) return 32;
            if (StpFsbufFlush(b.fsbuf()) != 0) return 33;
            const std::uint32_t appended = fi2fb(refhost::recordOf<StasisStoc>(b.data().stoc()), 2)->valPosNew;
            *rewriting = true;
            const std::int32_t stored = b.store(2, tagged(22));
            if (stored != 0) return 30;
            if (fi2fb(refhost::recordOf<StasisStoc>(b.data().stoc()), 2)->valPosNew != appended) return 34;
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

// A's commit stands after its first pass, before its 0x57, when B opens the file. B's open finds
// A's records carrying D under 0x46, the mark of a first pass that never reached its 0x57, and its
// repair would write them back without D over the records A's second pass then commits. The open
// runs under the save lock: it waits for A's save, no longer than it is told to, and answers -7
// without writing anything. A's commit answered 0 and all its values read back; B opens again.
TEST_F(SharedInterleaving, AnOpenDuringAnotherProcesssSaveWaitsForItsLockAndRepairsNothing) {
    createDatabase();
    const Child a = start(
        [](Database &db) {
            for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                if (db.store(fi, tagged(5000 + fi)) != 0) return 40;
            return db.commit() == 0 ? 0 : 41;
        },
        atSaveState(STASIS_SAVE_STATE_COMMITTING));
    ASSERT_TRUE(standsStill(a));

    const Child b = start(
        [](Database &db) {
            db.setOpenLockWait(std::chrono::milliseconds(100));
            const std::int32_t s = db.load();
            return s == STASIS_E_LOCK ? 7 : s < 0 ? 30 : 0;
        },
        [](const void *, std::uint32_t) { return true; }, {}, false);
    const bool bWrote = standsStill(b);  // B stopped at a write of its open
    EXPECT_EQ(finish(a), 0) << "A's commit";
    const int bResult = finish(b);
    EXPECT_FALSE(bWrote) << "B's open wrote while A's save ran";
    EXPECT_EQ(bResult, 7) << "B's open answers -7 while A holds the save lock";
    EXPECT_EQ(entriesReading(5000), kEntries) << "A's committed values";

    // B opens again, now that A's save is done, and commits a value of its own.
    OpenFile fileB(path);
    Database b2(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(b2.load(), 0);
    ASSERT_EQ(b2.store(kBEntry, tagged(777)), 0);
    ASSERT_EQ(b2.commit(), 0);
    EXPECT_EQ(entriesReading(5000), kEntries);
    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(loaded.value(kBEntry), tagged(777));
}

// A's save of 20 changes stops for good between its passes (0x57 on disk, its lock gone with its
// process). B, which read the database before, saves with a selector that writes the save-state
// byte: each answers -9 and writes nothing, so the byte stays 0x57 and the open finishes A's save.
// Selector 105 (records that hide the alternate versions, marked 0x43) must refuse too: were it to
// go ahead, the open would take A's records for an interrupted first pass and turn them back.
TEST_F(SharedInterleaving, EverySaveThatWritesTheSaveStateRefusesToMarkAnotherProcesssStoppedSave) {
    const std::uint32_t selectors[] = {STASIS_SAVE_TWO_PASS, STASIS_SAVE_PROMOTE, STASIS_SAVE_CLEAN};
    for (const std::uint32_t selector : selectors) {
        SCOPED_TRACE(selector);
        path = dir.file("stopped" + std::to_string(selector) + ".db");
        createDatabase();
        OpenFile fileB(path);
        Database b(host, fileB.handle(), STASIS_MODE_M);
        ASSERT_GT(b.load(), 0);

        const Child a = start(
            [](Database &db) {
                for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                    if (db.store(fi, tagged(5000 + fi)) != 0) return 40;
                (void)db.commit();
                return 41;  // never reached: A stops for good in pass 2
            },
            inPassTwo());
        ASSERT_TRUE(standsStill(a));
        EXPECT_EQ(finish(a, 's'), 0);

        const HostWord answer = b.call(b.root(), STASIS_PRIM_SAVE, tagged(static_cast<std::int32_t>(selector)));
        EXPECT_EQ(answer == b.context() ? b.status().code : refhost::untagged(answer), STASIS_E_UNCOMMITTED);
        EXPECT_EQ(stasis::test::readWholeFile(path).at(STASIS_SAVE_STATE_OFFSET), STASIS_SAVE_STATE_COMMITTING);
        EXPECT_EQ(entriesReading(5000), kEntries) << "the open finishes A's save";

        // B opens again and saves.
        Database again(host, fileB.handle(), STASIS_MODE_M);
        ASSERT_GT(again.load(), 0);
        ASSERT_EQ(again.store(kBEntry, tagged(777)), 0);
        ASSERT_EQ(again.commit(), 0);
        EXPECT_EQ(entriesReading(5000), kEntries);
    }
}

// A's commit fails at its first write of pass 2 (a full disk, say): its save stopped after 0x57
// and W stays set in A's mode. B then opens, which finishes A's save, changes entries 1..20 and
// stops for good between the passes of its own save: the file is at 0x57 again, with B's records.
// A repeats its commit. W is A's memory, not the file's state: the repeated save reads the records
// and finds B's, answers -9 and writes nothing: going ahead would rewrite B's records from A's
// stale memory and write 0x46 over B's 0x57.
TEST_F(SharedInterleaving, ARepeatedSaveFindsAnotherProcesssSaveStoppedSinceAndWritesNothing) {
    createDatabase();
    const Child a = start(
        [](Database &db) {
            if (db.store(kBEntry, tagged(999)) != 0) return 40;
            if (db.commit() >= 0) return 41;
            if ((db.status().mode & STASIS_MODE_W) == 0) return 42;
            PauseAtWrite::handshake();
            const std::int32_t s = db.commit();
            return s == refhost::kReloadNeeded ? 9 : s == 0 ? 0 : 43;
        },
        {}, inPassTwo());
    ASSERT_TRUE(standsStill(a)) << "A's commit failed";

    const Child b = start(
        [](Database &db) {
            for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                if (db.store(fi, tagged(7000 + fi)) != 0) return 44;
            (void)db.commit();
            return 45;  // never reached: B stops for good in pass 2
        },
        inPassTwo());
    ASSERT_TRUE(standsStill(b));
    EXPECT_EQ(finish(b, 's'), 0);

    EXPECT_EQ(finish(a), 9) << "A's repeated commit finds B's stopped save";
    EXPECT_EQ(stasis::test::readWholeFile(path).at(STASIS_SAVE_STATE_OFFSET), STASIS_SAVE_STATE_COMMITTING);
    EXPECT_EQ(entriesReading(7000), kEntries) << "the open finishes B's save";

    // A's value was committed when B's open finished A's save; A opens again and commits anew.
    OpenFile fileA(path);
    Database again(host, fileA.handle(), STASIS_MODE_M);
    ASSERT_GT(again.load(), 0);
    EXPECT_EQ(again.value(kBEntry), tagged(999));
    ASSERT_EQ(again.store(kBEntry, tagged(1000)), 0);
    ASSERT_EQ(again.commit(), 0);
    EXPECT_EQ(entriesReading(7000), kEntries);
    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(loaded.value(kBEntry), tagged(1000));
}

}  // namespace

#endif  // STASIS_TESTS_CAN_FORK
