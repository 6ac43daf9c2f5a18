// Users of one shared database (mode M) in separate processes, through the shipped binary: the
// save lock that a host takes with control command "sl", and commits of the reference database
// that never drop another user's committed entries. Each user is a process of its own with its
// own handle; the other user's work runs in a forked child, and the parent waits for it to end.

#include <gtest/gtest.h>

#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::OpenFile;

class SharedCommit : public stasis::test::BoundHost {
protected:
    SharedCommit() { refhost::installStandardSizeClasses(); }

    static std::int32_t saveLock(std::uint32_t handle, std::uint32_t take) {
        return StpStasisMisc("sl", 0, take, handle, 0);
    }

    // Entries 1..kEntries with values fi * 10, committed; entry kHolder holds a table of
    // kNested entries with values 500 + nested index.
    void createDatabase() {
        OpenFile file(path);
        Database db(host, file.handle(), STASIS_MODE_M);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            if (fi != kHolder) {
                ASSERT_EQ(db.store(fi, tagged(fi * 10)), 0);
            }
        }
        db.holdTable(kHolder, kNested);
        for (std::int32_t n = 1; n <= kNested; ++n) ASSERT_EQ(db.storeNested(kHolder, n, tagged(500 + n)), 0);
        ASSERT_EQ(db.commit(), 0);
    }

#if STASIS_POSIX
    // Runs `user` in a forked child on a handle and database of its own, opened in mode M; the
    // child's exit status (0: every call answered 0).
    int runOtherUser(const std::function<int(Database &)> &user) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            OpenFile file(path);
            Database db(host, file.handle(), STASIS_MODE_M);
            if (db.load() < 0) ::_exit(10);
            ::_exit(user(db));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
#endif

    static constexpr std::int32_t kEntries = 10;
    static constexpr std::int32_t kHolder = 3;
    static constexpr std::int32_t kNested = 4;
    stasis::test::TempDir dir;
    std::string path = dir.file("shared.db");
};

// The host takes the save lock by handle; another handle is refused at once until the last hold
// ends. A save on the holding handle runs under the host's hold and leaves it held.
TEST_F(SharedCommit, TheHostHoldsTheSaveLockThroughItsHandle) {
    createDatabase();
    OpenFile first(path);
    OpenFile second(path);
    const std::uint32_t a = first.handle();
    const std::uint32_t b = second.handle();
    EXPECT_EQ(saveLock(a, 1), 0);
    EXPECT_EQ(saveLock(b, 1), STASIS_E_LOCK);
    EXPECT_EQ(saveLock(a, 1), 0) << "a second hold on the same handle is counted";

    Database db(host, a, STASIS_MODE_M);
    ASSERT_GT(db.load(), 0) << "the open takes the lock under the host's own hold";
    ASSERT_EQ(db.store(1, tagged(111)), 0);
    ASSERT_EQ(db.commit(), 0) << "the commit and its save run under the host's hold";
    EXPECT_EQ(saveLock(b, 1), STASIS_E_LOCK) << "the save did not end the host's hold";

    EXPECT_EQ(saveLock(a, 0), 0);
    EXPECT_EQ(saveLock(b, 1), STASIS_E_LOCK) << "one hold is left";
    EXPECT_EQ(saveLock(a, 0), 0);
    EXPECT_EQ(saveLock(b, 1), 0) << "the last release unlocks the byte";

    // While b holds it, a's save and a's commit are refused before they write anything, and a's
    // open waits no longer than it is told to.
    Database other(host, a, STASIS_MODE_M);
    other.setOpenLockWait(std::chrono::milliseconds(20));
    EXPECT_EQ(other.load(), STASIS_E_LOCK);
    EXPECT_EQ(db.store(1, tagged(112)), 0);
    EXPECT_EQ(db.commit(), STASIS_E_LOCK);
    EXPECT_EQ(saveLock(b, 0), 0);

    // Misuse answers -16 and changes nothing.
    EXPECT_EQ(saveLock(b, 0), STASIS_E_BAD_ARGUMENT) << "no hold left to release";
    EXPECT_EQ(saveLock(a, 2), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(saveLock(0, 1), STASIS_E_BAD_ARGUMENT);

    // The host carries on: the refused commit is repeated and every value reads back.
    ASSERT_EQ(db.commit(), 0);
    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(loaded.value(1), tagged(112));
    for (std::int32_t fi = 2; fi <= kEntries; ++fi) {
        if (fi != kHolder) {
            EXPECT_EQ(loaded.value(fi), tagged(fi * 10)) << fi;
        }
    }
}

// B read the database; then A, another process, committed. B's commit would write B's table
// image, built before A's commit, over A's: the commit refuses (reload), writes nothing, and A's
// work stands. B reads the database again, stores again and commits; then both users' values read
// back. One case per kind of work of A's that B's image would have dropped.
TEST_F(SharedCommit, ACommitOverAnotherUsersCommitAsksForAReloadAndDropsNothing) {
    STASIS_SKIP_ON_WINDOWS("the other user is a forked process");
#if STASIS_POSIX
    struct Case {
        const char *name;
        std::function<int(Database &)> otherUser;  // A's work: 0 when every call answered 0
        std::function<void(Database &)> expectOthersWork;
        std::int32_t entries;  // in range after A's commit
        std::int32_t entryOne;  // entry 1's value after A's commit
    };
    const Case cases[] = {
        {"A adds five entries",
         [](Database &a) {
             a.reserve(kEntries + 5);
             for (std::int32_t fi = kEntries + 1; fi <= kEntries + 5; ++fi)
                 if (a.store(fi, tagged(fi * 1000)) != 0) return 20;
             return a.commit() == 0 ? 0 : 21;
         },
         [](Database &db) {
             for (std::int32_t fi = kEntries + 1; fi <= kEntries + 5; ++fi)
                 EXPECT_EQ(db.value(fi), tagged(fi * 1000)) << fi;
         },
         kEntries + 5, 10},
        {"A adds two entries to a held table",
         [](Database &a) {
             refhost::TableBuilder *held = a.heldTable(kHolder);
             if (held == nullptr) return 22;
             held->setCounts(kNested + 2, 0);
             for (std::int32_t n = kNested + 1; n <= kNested + 2; ++n)
                 if (a.storeNested(kHolder, n, tagged(700 + n)) != 0) return 23;
             return a.commit() == 0 ? 0 : 24;
         },
         [](Database &db) {
             const refhost::TableBuilder *held = db.heldTable(kHolder);
             ASSERT_NE(held, nullptr);
             EXPECT_EQ(held->headerRecord().posCount, kNested + 2);
             for (std::int32_t n = kNested + 1; n <= kNested + 2; ++n)
                 EXPECT_EQ(db.nestedValue(kHolder, n), tagged(700 + n)) << n;
         },
         kEntries, 10},
        // B's block of entry 1 names as its new record the one that A's store rewrites in place
        // and A's save then commits: B's store must not write over it.
        {"A changes entry 1, which B then stores into",
         [](Database &a) {
             if (a.store(1, tagged(4242)) != 0) return 25;
             return a.commit() == 0 ? 0 : 26;
         },
         [](Database &) {}, kEntries, 4242},
    };
    int fileNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        path = dir.file("shared" + std::to_string(++fileNumber) + ".db");
        createDatabase();
        {
            // A second commit of entry 1 leaves its record naming both members of its pair.
            OpenFile file(path);
            Database db(host, file.handle(), STASIS_MODE_M);
            ASSERT_GT(db.load(), 0);
            ASSERT_EQ(db.store(1, tagged(10)), 0);
            ASSERT_EQ(db.commit(), 0);
        }
        OpenFile fileB(path);
        Database b(host, fileB.handle(), STASIS_MODE_M);
        ASSERT_GT(b.load(), 0);

        ASSERT_EQ(runOtherUser(c.otherUser), 0);

        ASSERT_EQ(b.store(1, tagged(1)), 0);
        EXPECT_EQ(b.commit(), refhost::kReloadNeeded) << "B's table predates A's commit";
        {
            OpenFile reading(path);
            Database loaded(host, reading.handle(), STASIS_MODE_M);
            ASSERT_GT(loaded.load(), 0);
            EXPECT_EQ(loaded.data().headerRecord().posCount, c.entries);
            c.expectOthersWork(loaded);
            EXPECT_EQ(loaded.value(1), tagged(c.entryOne)) << "B's store and refused commit wrote over nothing";
        }

        // B carries on: it reads the database again, stores again and commits.
        Database again(host, fileB.handle(), STASIS_MODE_M);
        ASSERT_GT(again.load(), 0);
        ASSERT_EQ(again.store(1, tagged(1)), 0);
        ASSERT_EQ(again.commit(), 0);
        ASSERT_EQ(again.store(2, tagged(2)), 0);
        ASSERT_EQ(again.commit(), 0) << "B's own commit does not count as another user's";

        OpenFile reading(path);
        Database loaded(host, reading.handle(), STASIS_MODE_M);
        ASSERT_GT(loaded.load(), 0);
        EXPECT_EQ(loaded.data().headerRecord().posCount, c.entries);
        c.expectOthersWork(loaded);
        EXPECT_EQ(loaded.value(1), tagged(1));
        EXPECT_EQ(loaded.value(2), tagged(2));
        for (std::int32_t fi = 4; fi <= kEntries; ++fi) EXPECT_EQ(loaded.value(fi), tagged(fi * 10)) << fi;
        for (std::int32_t n = 1; n <= kNested; ++n) EXPECT_EQ(loaded.nestedValue(kHolder, n), tagged(500 + n));
    }
#endif
}

// Every entry of B's table was overtaken by A's commit: B's stores into all of them, repeated,
// leave every value A committed as it was; after a reload B's commit goes through.
TEST_F(SharedCommit, StoresFromAnOvertakenTableLeaveTheOtherUsersRecordsAlone) {
    STASIS_SKIP_ON_WINDOWS("the other user is a forked process");
#if STASIS_POSIX
    createDatabase();
    {
        OpenFile file(path);
        Database db(host, file.handle(), STASIS_MODE_M);
        ASSERT_GT(db.load(), 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            if (fi != kHolder) {
                ASSERT_EQ(db.store(fi, tagged(fi * 10)), 0);
            }
        ASSERT_EQ(db.commit(), 0);
    }
    OpenFile fileB(path);
    Database b(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(b.load(), 0);
    ASSERT_EQ(runOtherUser([](Database &a) {
                  for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                      if (fi != kHolder && a.store(fi, tagged(fi * 7)) != 0) return 30;
                  return a.commit() == 0 ? 0 : 31;
              }),
              0);
    // B stores into every entry, twice, and fails to commit.
    for (int round = 0; round < 2; ++round)
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            if (fi != kHolder) {
                ASSERT_EQ(b.store(fi, tagged(fi * 3 + round)), 0);
            }
    EXPECT_EQ(b.commit(), refhost::kReloadNeeded);
    {
        OpenFile reading(path);
        Database loaded(host, reading.handle(), STASIS_MODE_M);
        ASSERT_GT(loaded.load(), 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            if (fi != kHolder) {
                EXPECT_EQ(loaded.value(fi), tagged(fi * 7)) << fi;
            }
    }
    // B reloads, stores and commits; the values read back.
    Database again(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(again.load(), 0);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi)
        if (fi != kHolder) {
            ASSERT_EQ(again.store(fi, tagged(fi * 5)), 0);
        }
    ASSERT_EQ(again.commit(), 0);
    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi)
        if (fi != kHolder) {
            EXPECT_EQ(loaded.value(fi), tagged(fi * 5)) << fi;
        }
    for (std::int32_t n = 1; n <= kNested; ++n) EXPECT_EQ(loaded.nestedValue(kHolder, n), tagged(500 + n));
#endif
}

// Another user's save stopped between its passes: its pass-1 record of entry 2 names the value it
// wrote (222) as the new member and carries D, and the file is at 0x57, which makes that value the
// current one. A save of this user's that rewrites records would put its own record of entry 2 over
// that one, and the stopped save's value would be gone (with pass 1 alone, this user's uncommitted
// value would count as current at once). Like the two-pass saves, the passes run alone (101, 102)
// and the drop of alternate versions (104) answer -9 and write nothing; the user opens again, which
// finishes the stopped save, stores again and commits.
TEST_F(SharedCommit, AStoppedSaveOfAnotherUserIsNotOverwrittenByTheOtherSelectors) {
    struct Case {
        const char *name;
        std::uint32_t selector;
        std::uint16_t mode;
        std::uint16_t stride;
        // This user's work on entry 2 before the other user's save stops, so that the selector has
        // a record to write.
        std::function<void(Database &)> prepare;
    };
    const auto storeEntryTwo = [](Database &b) { ASSERT_EQ(b.store(2, tagged(333)), 0); };
    const Case cases[] = {
        {"101, pass 1 alone", STASIS_SAVE_PASS1, STASIS_MODE_M, 16, storeEntryTwo},
        {"102, pass 2 alone", STASIS_SAVE_PASS2, STASIS_MODE_M, 16, storeEntryTwo},
        // Under U a store goes to the alternate pair, and pass 1 gives the stob O: the drop has an
        // alternate version to drop.
        {"104, drop the alternate versions", STASIS_SAVE_DROP, STASIS_MODE_M | STASIS_MODE_U, 24,
         [](Database &b) {
             ASSERT_EQ(b.store(2, tagged(333)), 0);
             ASSERT_EQ(refhost::untagged(b.call(b.root(), STASIS_PRIM_SAVE, tagged(STASIS_SAVE_PASS1))), 0);
         }},
    };
    int fileNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        path = dir.file("stopped" + std::to_string(++fileNumber) + ".db");
        constexpr std::int32_t kCount = 4;
        {
            OpenFile file(path);
            Database db(host, file.handle(), c.mode, 64, c.stride);
            ASSERT_EQ(db.create(), 0);
            db.reserve(kCount);
            for (std::int32_t fi = 1; fi <= kCount; ++fi) ASSERT_EQ(db.store(fi, tagged(fi * 10)), 0);
            ASSERT_EQ(db.commit(), 0);
        }
        OpenFile fileA(path);
        OpenFile fileB(path);
        Database a(host, fileA.handle(), c.mode, 64, c.stride);
        Database b(host, fileB.handle(), c.mode, 64, c.stride);
        ASSERT_EQ(a.load(), kCount);
        ASSERT_EQ(b.load(), kCount);
        c.prepare(b);

        // A's save stops between its passes: pass 1, then 0x57 on disk, and no more.
        ASSERT_EQ(a.store(2, tagged(222)), 0);
        ASSERT_EQ(refhost::untagged(a.call(a.root(), STASIS_PRIM_SAVE, tagged(STASIS_SAVE_PASS1))), 0);
        ASSERT_EQ(StpFsbufSetPos(a.fsbuf(), STASIS_SAVE_STATE_OFFSET), 0);
        ASSERT_EQ(StpFsbufPutByte(a.fsbuf(), STASIS_SAVE_STATE_COMMITTING), 0);
        ASSERT_EQ(StpFsbufFlush(a.fsbuf()), 0);

        const stasis::test::Bytes stopped = stasis::test::readWholeFile(path);
        EXPECT_EQ(refhost::untagged(b.call(b.root(), STASIS_PRIM_SAVE, tagged(c.selector))), refhost::kReloadNeeded);
        EXPECT_EQ(stasis::test::readWholeFile(path), stopped) << "nothing was written";

        // B opens again, which finishes A's save; A's value stands, and B stores again and commits.
        Database again(host, fileB.handle(), c.mode, 64, c.stride);
        ASSERT_EQ(again.load(), kCount);
        EXPECT_EQ(again.value(2), tagged(222));
        ASSERT_EQ(again.store(2, tagged(333)), 0);
        ASSERT_EQ(again.commit(), 0);
        OpenFile reading(path);
        Database loaded(host, reading.handle(), c.mode, 64, c.stride);
        ASSERT_EQ(loaded.load(), kCount);
        for (std::int32_t fi = 1; fi <= kCount; ++fi) EXPECT_EQ(loaded.value(fi), tagged(fi == 2 ? 333 : fi * 10)) << fi;
    }
}


// A blob store commits at once. In a shared database it is refused as a commit is: while another
// process holds the save lock (-7), and when another user has committed since this user read the
// file (kReloadNeeded). Otherwise it would put the blob over entry 5, which the other user
// committed after this user read it: a value this user has never seen, lost without a word.
// Either way nothing is written; after a reload the same store goes through, and a commit of the
// other user that follows leaves the blob alone.
TEST_F(SharedCommit, ABlobStoreOverAnotherUsersCommitAsksForAReload) {
    createDatabase();
    OpenFile fileA(path);
    OpenFile fileB(path);
    Database a(host, fileA.handle(), STASIS_MODE_M);
    Database b(host, fileB.handle(), STASIS_MODE_M);
    ASSERT_GT(a.load(), 0);
    ASSERT_GT(b.load(), 0);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    const auto storeBlob = [&](Database &db) {
        const HostWord object = host.byteObject(sizeof bytes);
        std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes, sizeof bytes);
        const HostWord answer = db.callCommittingAtOnce(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(5));
        return answer == host.trueObject() ? 0 : static_cast<std::int32_t>(db.status().code);
    };
    const auto blobAt5 = [&](Database &db) {
        const HostWord size = db.call(db.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(5));
        EXPECT_EQ(size, tagged(static_cast<std::int32_t>(sizeof bytes)));
        const HostWord object = host.byteObject(sizeof bytes);
        EXPECT_EQ(db.call(db.data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(5)), host.trueObject());
        const auto *read = refhost::recordOf<std::uint8_t>(object);
        return std::vector<std::uint8_t>(read, read + sizeof bytes);
    };

    ASSERT_EQ(b.store(5, tagged(555)), 0);
    ASSERT_EQ(b.commit(), 0);
    const stasis::test::Bytes committed = stasis::test::readWholeFile(path);
    EXPECT_EQ(storeBlob(a), refhost::kReloadNeeded) << "B committed entry 5 since A read the file";
    OpenFile other(path);
    ASSERT_EQ(StpStasisMisc("sl", 0, 1, other.handle(), 0), STASIS_OK);
    EXPECT_EQ(storeBlob(a), STASIS_E_LOCK);
    ASSERT_EQ(StpStasisMisc("sl", 0, 0, other.handle(), 0), STASIS_OK);
    EXPECT_EQ(stasis::test::readWholeFile(path), committed) << "nothing was written";

    // A reads again, sees B's value and stores its blob over it knowingly.
    Database again(host, fileA.handle(), STASIS_MODE_M);
    ASSERT_GT(again.load(), 0);
    EXPECT_EQ(again.value(5), tagged(555));
    ASSERT_EQ(storeBlob(again), 0);
    // B's table predates the blob store, which commits no table image: B's commit goes through and
    // leaves the blob alone. A's next commit finds B's and asks for a reload.
    ASSERT_EQ(b.store(7, tagged(77)), 0);
    ASSERT_EQ(b.commit(), 0);
    ASSERT_EQ(again.store(6, tagged(66)), 0);
    EXPECT_EQ(again.commit(), refhost::kReloadNeeded);
    Database third(host, fileA.handle(), STASIS_MODE_M);
    ASSERT_GT(third.load(), 0);
    ASSERT_EQ(third.store(6, tagged(66)), 0);
    ASSERT_EQ(third.commit(), 0);

    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M);
    ASSERT_GT(loaded.load(), 0);
    EXPECT_EQ(blobAt5(loaded), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
        if (fi == kHolder || fi == 5) continue;
        EXPECT_EQ(loaded.value(fi), tagged(fi == 6 ? 66 : fi == 7 ? 77 : fi * 10)) << fi;
    }
    for (std::int32_t n = 1; n <= kNested; ++n) EXPECT_EQ(loaded.nestedValue(kHolder, n), tagged(500 + n));
}

}  // namespace
