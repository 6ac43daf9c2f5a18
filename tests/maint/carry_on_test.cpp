// A failure in the middle of a host's work, then the host carrying on in the same process.
//
// The host stores byte strings in a reference database and commits; one file call or allocation
// fails while it stores or while it commits (once, or from then on, as on a full disk that is
// later cleared). What another process would open at that moment holds every committed value, and
// the new ones only if the commit answered 0. Then the cause is gone and the host goes on as a
// host would: it stores again what was refused, commits, reads, stores more, commits, and opens
// the file afresh. Every value answered with 0 reads back; nothing committed earlier changes.

#include <gtest/gtest.h>

#include "posix_only.h"

#if STASIS_POSIX
#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <vector>

#include "host_fixture.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

#ifdef STASIS_SHORT_TESTS
constexpr std::uint64_t kMostTriesPerKind = 12;
#else
constexpr std::uint64_t kMostTriesPerKind = 40;
#endif

// The byte string entry `fi` holds after round `round`: the round in its first four bytes, then a
// pattern of both. A few are larger than the Fzbuf's first chunk, so that storing them chains
// chunk memory, and larger than the Fsbuf, so that they go to the file past the buffer. From
// round 3 on the strings grow with each round, so that every round appends.
Bytes contentFor(std::int32_t fi, int round) {
    std::size_t length = 4 + static_cast<std::size_t>((fi * 37 + round * 101) % 300);
    if (fi % 16 == 5) length = 5000 + static_cast<std::size_t>(round);
    if (round >= 3) length = static_cast<std::size_t>(64 * round + fi);
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fi * 7 + round * 13 + i);
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(round >> (8 * (3 - i)));
    return bytes;
}

// The round whose string `bytes` is for entry `fi`, or -1.
int roundOf(std::int32_t fi, const Bytes &bytes) {
    if (bytes.size() < 4) return -1;
    int round = 0;
    for (std::size_t i = 0; i < 4; ++i) round = (round << 8) | bytes[i];
    return round >= 0 && bytes == contentFor(fi, round) ? round : -1;
}

// What the host believes of each entry: the round of its committed value and of a value stored
// with 0 but not committed yet.
struct HostModel {
    std::map<std::int32_t, int> committed;
    std::map<std::int32_t, int> pending;

    void commitPending() {
        for (auto [fi, round] : pending) committed[fi] = round;
        pending.clear();
    }
};

struct Shape {
    const char *name;
    std::uint16_t mode;
    std::uint16_t stride;
};
constexpr Shape kShapes[] = {{"plain", 0, 16}, {"alternate (U)", STASIS_MODE_U, 24}};

class CarryOn : public stasis::test::BoundHost {
protected:
    static constexpr std::int32_t kEntries = 48;
    static constexpr std::uint32_t kFsbufBytes = 1024;  // small, so that stores write back often

    CarryOn() { refhost::installStandardSizeClasses(); }
    ~CarryOn() override { stasis::platform::failAllocationsFrom(0); }

    // Where the copies of a file as another process would see it go: beside the file there may be
    // no room.
    stasis::test::TempDir scratch;

    std::unique_ptr<Database> open(stasis::test::OpenFile &file, const Shape &shape) {
        return std::make_unique<Database>(host, file.handle(), shape.mode, 8, shape.stride, kFsbufBytes);
    }

    static std::int32_t store(Database &db, std::int32_t fi, int round) {
        const Bytes bytes = contentFor(fi, round);
        return db.storeBytesIn(db.data(), fi, bytes);
    }

    // The round each entry of `db` reads, -1 for a value that is not one of this test's.
    static std::map<std::int32_t, int> roundsIn(Database &db) {
        std::map<std::int32_t, int> found;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            Bytes bytes;
            found[fi] = db.bytesIn(db.data(), fi, bytes) == 0 ? roundOf(fi, bytes) : -1;
        }
        return found;
    }

    // A database at `path` with every entry committed in round 0.
    void createCommitted(const std::string &path, const Shape &shape, HostModel &model) {
        std::remove(path.c_str());
        stasis::test::OpenFile file(path);
        auto db = open(file, shape);
        ASSERT_EQ(db->create(), 0);
        db->reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            ASSERT_EQ(store(*db, fi, 0), 0);
            model.pending[fi] = 0;
        }
        ASSERT_EQ(db->commit(), 0);
        model.commitPending();
    }

    // Opens a copy of the file as another process would find it now, and checks that it holds
    // the committed values, or, where the failed commit got as far as its marker, the values
    // stored with 0 in their place: all of them or none.
    void expectFileHoldsCommitted(const std::string &path, const HostModel &model, bool commitAnswered0,
                                  const Shape &shape) {
        const std::string copy = scratch.file("seen.db");
        // Removed first rather than overwritten: MinGW's copy_file refuses an existing target
        // even when asked to overwrite it.
        std::filesystem::remove(copy);
        std::filesystem::copy_file(path, copy);
        stasis::test::OpenFile file(copy);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);
        const std::map<std::int32_t, int> seen = roundsIn(*db);
        HostModel after = model;
        after.commitPending();
        if (commitAnswered0) {
            EXPECT_EQ(seen, after.committed) << "a commit answered 0 without the values on disk";
        } else {
            EXPECT_TRUE(seen == model.committed || seen == after.committed)
                << "a failed commit left a mix of committed and new values";
        }
    }

    // Once the cause of a failure is gone: stores again what was refused, commits, reads a value,
    // stores more, commits, and opens the file afresh.
    void carryOn(const std::string &path, const Shape &shape, Database &db, HostModel &model,
                 const std::vector<std::int32_t> &refused) {
        for (std::int32_t fi : refused) {
            ASSERT_EQ(store(db, fi, 1), 0) << "entry " << fi << " stored again";
            model.pending[fi] = 1;
        }
        ASSERT_EQ(db.commit(), 0);
        model.commitPending();
        {
            Bytes bytes;
            ASSERT_EQ(db.bytesIn(db.data(), 1, bytes), 0);
            EXPECT_EQ(bytes, contentFor(1, model.committed[1]));
        }
        for (std::int32_t fi = 5; fi <= kEntries; fi += 5) {
            ASSERT_EQ(store(db, fi, 2), 0);
            model.pending[fi] = 2;
        }
        ASSERT_EQ(db.commit(), 0);
        model.commitPending();

        stasis::test::OpenFile file(path);
        auto reopened = open(file, shape);
        ASSERT_EQ(reopened->load(), kEntries);
        EXPECT_EQ(roundsIn(*reopened), model.committed);
    }
};

enum class Phase { store, commit };

// How a failure is injected: one file call of a kind (once, or from then on), or the allocations
// from the n-th on.
struct Failure {
    std::optional<FileCall> call;  // none: allocations
    bool fromThenOn;
    Phase phase;
};

std::string describe(const Shape &shape, const Failure &failure, std::uint64_t nth) {
    std::string what = failure.call ? stasis::test::fileCallName(*failure.call) : "allocation";
    return std::string(shape.name) + ": " + what + " " + std::to_string(nth) +
           (failure.fromThenOn ? " and every later one" : " alone") + " fails while the host " +
           (failure.phase == Phase::store ? "stores" : "commits");
}

// Every write, flush, seek, size query and read of a store and of a commit fails in turn, once or
// from then on, and every allocation from the n-th on.
TEST_F(CarryOn, AFailureAtAnyCallOfAStoreOrACommitLosesNothingOnceTheHostCarriesOn) {
    stasis::test::TempDir dir;
    const std::string path = dir.file("carry.db");
    std::vector<Failure> failures;
    for (Phase phase : {Phase::store, Phase::commit}) {
        for (FileCall kind : {FileCall::write, FileCall::flush, FileCall::seek, FileCall::size, FileCall::read})
            for (bool fromThenOn : {false, true}) failures.push_back({kind, fromThenOn, phase});
        failures.push_back({std::nullopt, true, phase});
    }

    for (const Shape &shape : kShapes) {
        for (const Failure &failure : failures) {
            // Runs the case that fails at `nth`: false once `nth` lies past the phase's calls.
            const auto runCase = [&](std::uint64_t nth) -> bool {
                SCOPED_TRACE(describe(shape, failure, nth));
                HostModel model;
                createCommitted(path, shape, model);
                if (HasFatalFailure()) return false;
                stasis::test::OpenFile file(path);
                auto db = open(file, shape);
                EXPECT_EQ(db->load(), kEntries);

                std::optional<FaultInjector> faults;
                const auto arm = [&] {
                    if (failure.call) {
                        faults.emplace();
                        if (failure.fromThenOn)
                            faults->failCallsFrom(*failure.call, nth, ENOSPC);
                        else
                            faults->failCall(*failure.call, nth, ENOSPC);
                    } else {
                        stasis::platform::failAllocationsFrom(nth);
                    }
                };
                bool reached = true;
                const auto disarm = [&] {
                    if (faults) reached = faults->callCount(*failure.call) >= nth;
                    faults.reset();
                    stasis::platform::failAllocationsFrom(0);
                };

                std::vector<std::int32_t> refused;
                if (failure.phase == Phase::store) arm();
                for (std::int32_t fi = 1; fi <= kEntries; fi += 3) {
                    if (store(*db, fi, 1) == 0)
                        model.pending[fi] = 1;
                    else
                        refused.push_back(fi);
                }
                if (failure.phase == Phase::store) disarm();
                if (failure.phase == Phase::commit) arm();
                const std::int32_t committed = db->commit();
                if (failure.phase == Phase::commit) disarm();
                if (!failure.call) reached = !refused.empty() || committed != 0;

                // The buffer may still hold what the failure kept back: what the file shows now
                // is what another process would open.
                expectFileHoldsCommitted(path, model, committed == 0, shape);
                if (committed == 0) model.commitPending();
                carryOn(path, shape, *db, model, refused);
                return reached && !HasFatalFailure();
            };

            // Every call up to kMostTriesPerKind, then a spread of the later ones.
            std::uint64_t step = 1;
            for (std::uint64_t nth = 1; runCase(nth); nth += step)
                if (nth >= kMostTriesPerKind) step = nth / 4;
            if (HasFatalFailure()) return;
        }
    }
}

// The case that first showed a forgotten write-back: a 64 KiB Fsbuf over 20,000 entries; one
// write of a commit fails; the host reads, stores another entry and commits, which answers 0.
// The entries written before the failure must not lose their place to the one written after it.
TEST_F(CarryOn, AWriteBackThatFailedIsRetriedAndKeepsItsPlace) {
#ifdef STASIS_SHORT_TESTS
    constexpr std::int32_t kMany = 4000;
#else
    constexpr std::int32_t kMany = 20000;
#endif
    stasis::test::TempDir dir;
    const std::string path = dir.file("many.db");
    stasis::test::OpenFile file(path);
    Database db(host, file.handle());
    ASSERT_EQ(db.create(), 0);
    db.reserve(kMany);
    for (std::int32_t fi = 1; fi <= kMany; ++fi) ASSERT_EQ(db.store(fi, refhost::tagged(fi)), 0);
    ASSERT_EQ(db.commit(), 0);

    for (std::int32_t fi = 1; fi <= 4; ++fi) ASSERT_EQ(db.store(fi, refhost::tagged(-fi)), 0);
    {
        FaultInjector faults;
        faults.failCall(FileCall::write, 1, ENOSPC);
        EXPECT_NE(db.commit(), 0);
    }
    // The read moves the stream; what it reads depends on how far the failed commit got.
    const std::int32_t read = refhost::untagged(db.value(4));
    EXPECT_TRUE(read == 4 || read == -4) << read;
    ASSERT_EQ(db.store(5, refhost::tagged(-5)), 0);
    ASSERT_EQ(db.commit(), 0);

    stasis::test::OpenFile again(path);
    Database reopened(host, again.handle());
    ASSERT_EQ(reopened.load(), kMany);
    for (std::int32_t fi = 1; fi <= kMany; ++fi) {
        const std::int32_t expected = fi <= 5 ? -fi : fi;
        ASSERT_EQ(refhost::untagged(reopened.value(fi)), expected) << "entry " << fi;
    }
}

// A database whose file reaches the last position a 32-bit word can name: the stores and the
// commit that would append past it are refused (none wraps around to the head of the file), every
// committed value stays, and the host goes on in a compacted copy.
TEST_F(CarryOn, AppendsPastTheLastPositionAreRefusedAndTheHostGoesOnInACompactedCopy) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    const Shape &shape = kShapes[0];
    stasis::test::TempDir dir;
    const std::string path = dir.file("large.db");
    HostModel model;
    createCommitted(path, shape, model);
    ASSERT_FALSE(HasFatalFailure());
    {
        // Dead space up to a few KiB before the last position, without writing it.
        stasis::test::OpenFile file(path);
        if (!stasis::test::resizeFile(file.handle(), kLimit - 6000))
            GTEST_SKIP() << "the file system takes no 4 GiB file";
    }

    std::vector<std::int32_t> refused;
    std::int32_t committed = 0;
    {
        stasis::test::OpenFile file(path);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            if (store(*db, fi, 1) == 0)
                model.pending[fi] = 1;
            else
                refused.push_back(fi);
        }
        EXPECT_FALSE(refused.empty()) << "some stores must meet the last position";
        committed = db->commit();
        if (committed == 0) model.commitPending();
        EXPECT_LE(std::filesystem::file_size(path), kLimit);
    }
    {
        // What the file holds now (opened in place: a copy of 4 GiB, sparse or not, takes long).
        stasis::test::OpenFile file(path);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);
        HostModel after = model;
        after.commitPending();
        EXPECT_EQ(roundsIn(*db), committed == 0 ? after.committed : model.committed);
    }
    model.pending.clear();

    // The host compacts the database into a new file and goes on there.
    const std::string compacted = dir.file("compacted.db");
    {
        stasis::test::OpenFile file(path);
        stasis::test::OpenFile target(compacted);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);
        ASSERT_EQ(db->compress(target.handle()), 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            ASSERT_EQ(store(*db, fi, 2), 0);
            model.pending[fi] = 2;
        }
        ASSERT_EQ(db->commit(), 0);
        model.commitPending();
    }
    stasis::test::OpenFile file(compacted);
    auto reopened = open(file, shape);
    ASSERT_EQ(reopened->load(), kEntries);
    EXPECT_EQ(roundsIn(*reopened), model.committed);
}

// A real file system that runs out of room: a 2 MiB tmpfs, or, where no mount can be made, a file
// size limit (EFBIG). The host stores until the file system refuses, frees the room, and carries
// on.
class FullDisk : public CarryOn {
protected:
    // Puts `dir` under a 2 MiB tmpfs in a mount namespace of this process's own. False where the
    // process may not make one.
#if STASIS_POSIX
    static bool mountSmallFileSystem(const std::filesystem::path &dir) {
        if (unshare(CLONE_NEWNS) != 0) return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        return mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
#endif

    // Stores round after round into entries 1..kEntries until a store or a commit is refused, then
    // frees room with `freeRoom`, stores again what was refused, commits and opens the file afresh.
    void fillAndRecover(const std::string &path, const std::function<void()> &freeRoom) {
        const Shape &shape = kShapes[0];
        HostModel model;
        createCommitted(path, shape, model);
        ASSERT_FALSE(HasFatalFailure());
        stasis::test::OpenFile file(path);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);

        std::vector<std::int32_t> refused;
        std::int32_t committed = 0;
        int round = 0;
        for (int cycle = 0; cycle < 2000 && refused.empty() && committed == 0; ++cycle) {
            round = 3 + cycle;
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
                if (store(*db, fi, round) == 0)
                    model.pending[fi] = round;
                else
                    refused.push_back(fi);
            }
            committed = db->commit();
            if (committed == 0) model.commitPending();
        }
        ASSERT_TRUE(!refused.empty() || committed != 0) << "the file system never filled up";
        expectFileHoldsCommitted(path, model, false, shape);

        freeRoom();
        for (std::int32_t fi : refused) {
            ASSERT_EQ(store(*db, fi, round), 0) << "entry " << fi << " stored again";
            model.pending[fi] = round;
        }
        ASSERT_EQ(db->commit(), 0);
        model.commitPending();
        stasis::test::OpenFile again(path);
        auto reopened = open(again, shape);
        ASSERT_EQ(reopened->load(), kEntries);
        EXPECT_EQ(roundsIn(*reopened), model.committed);
    }
};

TEST_F(FullDisk, ATmpfsThatFillsUpLosesNothingOnceRoomIsFreed) {
    STASIS_SKIP_ON_WINDOWS("mounts a tmpfs in a mount namespace of its own");
#if STASIS_POSIX
    stasis::test::TempDir dir;
    const std::filesystem::path mountPoint = dir.path() / "small";
    std::filesystem::create_directory(mountPoint);
    if (!mountSmallFileSystem(mountPoint)) GTEST_SKIP() << "no mount namespace for this process (needs root)";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // Ballast takes most of the room, so that the database meets a full disk early.
    const std::string ballast = (mountPoint / "ballast").string();
    {
        std::ofstream out(ballast, std::ios::binary);
        const std::vector<char> block(64 * 1024, 'b');
        for (int i = 0; i < 24; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fillAndRecover((mountPoint / "full.db").string(), [&] { std::filesystem::remove(ballast); });
#endif
}

TEST_F(FullDisk, AFileSizeLimitLosesNothingOnceLifted) {
    STASIS_SKIP_ON_WINDOWS("sets RLIMIT_FSIZE and ignores SIGXFSZ");
#if STASIS_POSIX
    stasis::test::TempDir dir;
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write past the limit fails with EFBIG instead of killing the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct Restore {
        struct rlimit limit;
        decltype(previousHandler) handler;
        ~Restore() {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{before, previousHandler};

    struct rlimit limited = before;
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    fillAndRecover(dir.file("limited.db"), [&] { setrlimit(RLIMIT_FSIZE, &before); });
#endif
}

}  // namespace
