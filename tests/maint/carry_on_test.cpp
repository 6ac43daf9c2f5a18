// A host that meets a file too large or a file system that is full, and carries on in the same
// process: the stores and the commit that cannot append are refused, what another process would
// open holds every committed value, and once there is room (or a compacted copy) the host stores
// again, commits and opens the file afresh. Every value answered with 0 reads back. Through the
// shipped binary; the failures injected at every call are in carry_on_objects_test.cpp.

#include <gtest/gtest.h>

#include "posix_only.h"

#if STASIS_POSIX
#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "carry_on_fixture.h"
#include "temp_dir.h"

namespace {

using stasis::test::HostModel;
using stasis::test::kShapes;
using stasis::test::Shape;
using CarryOn = stasis::test::CarryOnHost;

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
