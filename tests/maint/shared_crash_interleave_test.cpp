// Users of one shared database (mode M) whose operations interleave at every write. Process A runs
// one operation (a commit, a blob store, a compress) with its file writes counted; at its k-th
// write it stands still while user B, another process, runs a whole operation of its own (a commit,
// a blob store, a compress, an open); then A goes on. Each user behaves as a host: a call refused
// with -9 (another user committed since this user read) is answered by reading the database again
// and redoing the changes, one refused with -7 (another process holds the save lock) is tried again
// later. Afterwards a fresh process opens the file, and every value that a commit answered 0 for
// must read back as its last committer wrote it; the copy that a compress answered 0 for must hold
// a value committed in the source for each entry. k runs from the first write to the last, for
// every pair of operations; the suite prints how many interleavings it tried.
#include <gtest/gtest.h>

#include "posix_only.h"

#if STASIS_POSIX
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "platform/platform.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::OpenFile;
namespace platform = stasis::platform;

using Bytes = std::vector<std::uint8_t>;

// Entries of the test database: 1..4 only ever read, 5 written by both users, 6 and 7 each user's
// own value, 8 and 9 each user's own blob.
constexpr std::int32_t kShared = 5;
constexpr std::int32_t kValueOf[2] = {6, 7};
constexpr std::int32_t kBlobOf[2] = {8, 9};
constexpr std::int32_t kEntries = 9;

enum class Op { Commit, Blob, Compress, Open };
[[maybe_unused]] const char *nameOf(Op op) {
    switch (op) {
    case Op::Commit: return "commit";
    case Op::Blob: return "blob store";
    case Op::Compress: return "compress";
    case Op::Open: return "open";
    }
    return "?";
}

// What one user writes: distinct per user, so that a value names its writer.
HostWord sharedValueOf(int user) { return tagged(1000 + user); }
HostWord ownValueOf(int user) { return tagged(2000 + user); }
Bytes blobOf(int user) {
    Bytes bytes(700 + 37 * user);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + user * 91);
    return bytes;
}

// The committed contents as the users' answers say they must be.
struct Contents {
    std::map<std::int32_t, HostWord> values;
    std::map<std::int32_t, Bytes> blobs;
};

// Applies what `op` of `user` writes, once it was answered 0.
[[maybe_unused]] void apply(Contents &contents, Op op, int user) {
    if (op == Op::Commit) {
        contents.values[kShared] = sharedValueOf(user);
        contents.values[kValueOf[user]] = ownValueOf(user);
    } else if (op == Op::Blob) {
        contents.values[kShared] = sharedValueOf(user);
        contents.blobs[kBlobOf[user]] = blobOf(user);
    }
}

// The child's file operations: the system's, except that the k-th write call first tells the
// parent (one byte on `toParent`) and waits for its go (one byte on `fromParent`).
struct StopAtWrite {
    static inline int toParent = -1;
    static inline int fromParent = -1;
    static inline int writesLeft = 0;
    static inline platform::FileOps ops{};

    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count) {
        if (writesLeft > 0 && --writesLeft == 0) {
            const char ready = 'r';
            char go = 0;
            if (::write(toParent, &ready, 1) != 1 || ::read(fromParent, &go, 1) != 1) ::_exit(30);
        }
        return platform::systemFiles().write(h, buffer, count);
    }
    static void install(int k) {
        writesLeft = k;
        ops = platform::systemFiles();
        ops.write = write;
        platform::setFiles(&ops);
    }
};

class SharedCrashInterleaving : public stasis::test::BoundHost {
protected:
    SharedCrashInterleaving() { refhost::installStandardSizeClasses(); }

    // Entries 1..kEntries committed twice, so that every entry's new member names a record that
    // the next write of a value that fits rewrites in place.
    void createDatabase(Contents &committed) {
        OpenFile file(path);
        Database db(host, file.handle(), STASIS_MODE_M);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        for (int round = 0; round < 2; ++round) {
            committed = {};
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
                if (fi == kBlobOf[0] || fi == kBlobOf[1]) {
                    Bytes bytes(300, static_cast<std::uint8_t>(fi + round));
                    ASSERT_EQ(db.storeBytesIn(db.data(), fi, bytes), 0);
                    committed.blobs[fi] = bytes;
                } else {
                    ASSERT_EQ(db.store(fi, tagged(fi * 10 + round)), 0);
                    committed.values[fi] = tagged(fi * 10 + round);
                }
            }
            ASSERT_EQ(db.commit(), 0);
        }
    }

    // One attempt of `op` on `db`: the stores and the commit, or the compress into `targetPath`.
    // A compress first notes in `copied` what the database holds, which the copy must hold.
    std::int32_t attempt(Op op, int user, Database &db, const std::string &targetPath, Contents &copied) {
        switch (op) {
        case Op::Commit:
            if (std::int32_t s = db.store(kShared, sharedValueOf(user)); s != 0) return s;
            if (std::int32_t s = db.store(kValueOf[user], ownValueOf(user)); s != 0) return s;
            return db.commit();
        case Op::Blob:
            if (std::int32_t s = db.store(kShared, sharedValueOf(user)); s != 0) return s;
            if (std::int32_t s = db.storeBytesIn(db.data(), kBlobOf[user], blobOf(user)); s != 0) return s;
            return db.commit();
        case Op::Compress: {
            copied = {};
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
                if (fi == kBlobOf[0] || fi == kBlobOf[1]) {
                    if (std::int32_t s = db.bytesIn(db.data(), fi, copied.blobs[fi]); s < 0) return s;
                } else {
                    copied.values[fi] = db.value(fi);
                }
            }
            OpenFile target(targetPath);
            return db.compress(target.handle());
        }
        case Op::Open: return 0;
        }
        return -1;
    }

    // Runs `op` as a host does: after -9 it reads the database again and redoes its changes, after
    // -7 it tries again a little later; with `dropOnReload` it gives its changes up after -9
    // instead. `db` may be empty (not read yet); `attempts` bounds the tries. The last status.
    std::int32_t runAsHost(Op op, int user, std::uint32_t handle, std::unique_ptr<Database> &db,
                           const std::string &targetPath, int attempts, std::chrono::milliseconds openWait,
                           Contents &copied, bool dropOnReload = false) {
        std::int32_t s = STASIS_E_LOCK;
        for (int tries = 0; tries < attempts; ++tries) {
            if (tries > 0 && s == STASIS_E_LOCK) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!db) {
                auto fresh = std::make_unique<Database>(host, handle, STASIS_MODE_M);
                fresh->setOpenLockWait(openWait);
                s = fresh->load();
                if (s < 0) {
                    if (s == STASIS_E_LOCK || s == refhost::kReloadNeeded) continue;
                    return s;
                }
                db = std::move(fresh);
            }
            s = attempt(op, user, *db, targetPath, copied);
            if (s == 0 || (dropOnReload && s == refhost::kReloadNeeded)) return s;
            // -9 asks for a reload; so does -7 from a commit, as the host cannot tell which of its
            // images are still current once another process has saved.
            if (s == refhost::kReloadNeeded || s == STASIS_E_LOCK) db.reset();
            else return s;
        }
        return s;
    }

#if STASIS_POSIX
    // A fresh process opens the file at `checkPath` and compares: its exit status is the number of
    // entries that do not read back as `accepted` allows (each entry may take one of its values).
    int checkInFreshProcess(const std::string &checkPath, const std::map<std::int32_t, std::vector<HostWord>> &values,
                            const std::map<std::int32_t, std::vector<Bytes>> &blobs) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            OpenFile file(checkPath);
            Database db(host, file.handle(), STASIS_MODE_M);
            if (db.load() < 0) ::_exit(90);
            int wrong = 0;
            for (const auto &[fi, accepted] : values) {
                const HostWord read = db.value(fi);
                bool found = false;
                for (HostWord v : accepted) found = found || v == read;
                if (!found) {
                    std::fprintf(stderr, "entry %d reads %u\n", static_cast<int>(fi), static_cast<unsigned>(read));
                    ++wrong;
                }
            }
            for (const auto &[fi, accepted] : blobs) {
                Bytes read;
                const std::int32_t s = db.bytesIn(db.data(), fi, read);
                bool found = false;
                for (const Bytes &b : accepted) found = found || (s >= 0 && b == read);
                if (!found) {
                    std::fprintf(stderr, "blob entry %d reads %zu bytes (status %d)\n", static_cast<int>(fi),
                                 read.size(), static_cast<int>(s));
                    ++wrong;
                }
            }
            ::_exit(wrong);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    static int exitStatus(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    // One interleaving: A's `opA` stops at its k-th write while B runs `opB`. False when A ended
    // before its k-th write (k is past A's last write). With `aDrops`, A gives its changes up
    // when its commit asks for a reload.
    bool interleave(Op opA, Op opB, int k, int &lost, bool aDrops = false) {
        Contents committed;
        createDatabase(committed);
        const Contents before = committed;
        const std::string targetA = dir.file("copy-a.db");
        const std::string targetB = dir.file("copy-b.db");
        std::remove(targetA.c_str());
        std::remove(targetB.c_str());

        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            ::close(up[0]);
            ::close(down[1]);
            OpenFile file(path);
            std::unique_ptr<Database> db = std::make_unique<Database>(host, file.handle(), STASIS_MODE_M);
            if (db->load() < 0) ::_exit(10);
            StopAtWrite::toParent = up[1];
            StopAtWrite::fromParent = down[0];
            StopAtWrite::install(k);
            // After the stop nobody holds the save lock for long: A retries until it is through.
            Contents copied;
            const std::int32_t s = runAsHost(opA, 0, file.handle(), db, targetA, 50, std::chrono::seconds(2), copied,
                                             aDrops);
            ::_exit(s == 0 ? 0 : s == refhost::kReloadNeeded ? 41 : 40);
        }
        ::close(up[1]);
        ::close(down[0]);
        char ready = 0;
        const bool stopped = ::read(up[0], &ready, 1) == 1;

        // B, in this process on a handle of its own: while A stands still, a few tries that do not
        // wait long for a save lock that A holds; whatever is refused is tried again after A ended.
        OpenFile fileB(path);
        std::unique_ptr<Database> b;
        std::int32_t statusB = STASIS_E_LOCK;
        bool bDoneDuringStop = false;
        Contents seenByB;  // what B's compress copied, read when B read the database
        auto runB = [&](int attempts, std::chrono::milliseconds wait) {
            statusB = runAsHost(opB, 1, fileB.handle(), b, targetB, attempts, wait, seenByB);
        };
        if (stopped) {
            runB(3, std::chrono::milliseconds(10));
            bDoneDuringStop = statusB == 0;
            if (bDoneDuringStop) apply(committed, opB, 1);
        }
        const char go = 'g';
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        (void)::write(down[1], &go, 1);
        ::sigaction(SIGPIPE, &previous, nullptr);
        const int statusA = exitStatus(pid);
        ::close(up[0]);
        ::close(down[1]);
        if (!(aDrops && statusA == 41)) {
            EXPECT_EQ(statusA, 0) << "A's " << nameOf(opA) << " never went through";
        }
        if (statusA == 0) apply(committed, opA, 0);
        if (!stopped) return false;
        if (!bDoneDuringStop) {
            runB(50, std::chrono::seconds(2));
            EXPECT_EQ(statusB, 0) << "B's " << nameOf(opB) << " never went through";
            if (statusB == 0) apply(committed, opB, 1);
        }

        // The source: every value as its last committer wrote it.
        std::map<std::int32_t, std::vector<HostWord>> values;
        std::map<std::int32_t, std::vector<Bytes>> blobs;
        for (const auto &[fi, v] : committed.values) values[fi] = {v};
        for (const auto &[fi, v] : committed.blobs) blobs[fi] = {v};
        int wrong = checkInFreshProcess(path, values, blobs);
        EXPECT_EQ(wrong, 0) << "the source after A's " << nameOf(opA) << " stopped at write " << k << " and B's "
                            << nameOf(opB);

        // A copy answered 0: each entry holds a value that the source held at some time.
        for (const auto &[fi, v] : committed.values) values[fi] = {before.values.at(fi), v};
        for (const auto &[fi, v] : committed.blobs) blobs[fi] = {before.blobs.at(fi), v};
        if (opA == Op::Compress && statusA == 0) {
            const int copyWrong = checkInFreshProcess(targetA, values, blobs);
            EXPECT_EQ(copyWrong, 0) << "A's copy, A stopped at write " << k << " and B's " << nameOf(opB);
            wrong += copyWrong;
        }
        if (opB == Op::Compress && statusB == 0) {
            std::map<std::int32_t, std::vector<HostWord>> seenValues;
            std::map<std::int32_t, std::vector<Bytes>> seenBlobs;
            for (const auto &[fi, v] : seenByB.values) seenValues[fi] = {v};
            for (const auto &[fi, v] : seenByB.blobs) seenBlobs[fi] = {v};
            const int copyWrong = checkInFreshProcess(targetB, seenValues, seenBlobs);
            EXPECT_EQ(copyWrong, 0) << "B's copy, A's " << nameOf(opA) << " stopped at write " << k;
            wrong += copyWrong;
        }
        if (wrong != 0) ++lost;
        return true;
    }
    void runEveryInterleaving(bool aDrops);
#endif

    stasis::test::TempDir dir;
    std::string path = dir.file("shared.db");
};

#if STASIS_POSIX
// Every pair of operations, A stopped at each of its writes in turn; the number tried is printed.
void SharedCrashInterleaving::runEveryInterleaving(bool aDrops) {
#if defined(STASIS_SHORT_TESTS)
    // Under qemu: every other write, fewer pairs.
    const Op opsA[] = {Op::Commit, Op::Blob};
    const Op opsB[] = {Op::Commit, Op::Blob, Op::Open};
    constexpr int kStride = 2;
#else
    const Op opsA[] = {Op::Commit, Op::Blob, Op::Compress};
    const Op opsB[] = {Op::Commit, Op::Blob, Op::Compress, Op::Open};
    constexpr int kStride = 1;
#endif
    int tried = 0;
    int lost = 0;
    for (Op opA : opsA) {
        for (Op opB : opsB) {
            SCOPED_TRACE(std::string("A: ") + nameOf(opA) + ", B: " + nameOf(opB));
            int k = 1;
            while (interleave(opA, opB, k, lost, aDrops)) {
                ++tried;
                k += kStride;
                if (HasFatalFailure()) return;
            }
            EXPECT_GT(k, 1) << "A wrote nothing";
        }
    }
    std::printf("[ interleavings ] %s: %d tried, %d lost a value\n",
                aDrops ? "A gives up after -9" : "A redoes after -9", tried, lost);
    RecordProperty("interleavings", tried);
    RecordProperty("interleavings_that_lost", lost);
    EXPECT_EQ(lost, 0);
}
#endif

// A host that redoes its changes after -9.
TEST_F(SharedCrashInterleaving, NoInterleavingOfTwoUsersLosesACommittedValue) {
    STASIS_SKIP_ON_WINDOWS("the users are forked processes");
#if STASIS_POSIX
    runEveryInterleaving(false);
#endif
}

// A host that gives its changes up after -9: the other user's commit, answered 0, must stand.
TEST_F(SharedCrashInterleaving, NoInterleavingLosesACommittedValueWhenTheRefusedUserGivesUp) {
    STASIS_SKIP_ON_WINDOWS("the users are forked processes");
#if STASIS_POSIX
    runEveryInterleaving(true);
#endif
}

}  // namespace
