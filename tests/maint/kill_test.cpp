// A process killed in the middle of its save cycles. A forked child opens the database and runs
// cycles until it is killed with SIGKILL at a random moment; after each commit that returned 0 it
// records the cycle's number in a side file (written and synced). The parent then opens the
// database with the reference host's open procedure: every stob must read its value after the
// recorded cycle, or every changed one its value after the next cycle (committed, but killed
// before the side file said so). The parent then runs a cycle of its own, which must succeed.

#include <gtest/gtest.h>

#include "posix_only.h"

#if STASIS_POSIX
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "crash_database.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace {

#if STASIS_POSIX
using namespace stasis::test::crash;

#if defined(STASIS_SHORT_TESTS)
constexpr int kKills = 12;
constexpr std::int32_t kStobs = 300;
#else
constexpr int kKills = 36;
constexpr std::int32_t kStobs = 1000;
#endif

class KillTest : public ::testing::Test {
protected:
    stasis::test::TempDir dir;
    std::string path = dir.file("kill.db");
    std::string sidePath = dir.file("committed");
    Shape shape{24, 0, kStobs, 2, kStobs / 10};

    // The side file holds the number of the last committed cycle as a 32-bit word.
    void recordCommitted(std::int32_t cycle) const {
        const int fd = ::open(sidePath.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ::pwrite(fd, &cycle, sizeof cycle, 0) != sizeof cycle || ::fsync(fd) != 0) std::_Exit(3);
        ::close(fd);
    }
    std::int32_t lastCommitted() const {
        std::int32_t cycle = -1;
        const int fd = ::open(sidePath.c_str(), O_RDONLY);
        if (fd >= 0) {
            if (::pread(fd, &cycle, sizeof cycle, 0) != sizeof cycle) cycle = -1;
            ::close(fd);
        }
        return cycle;
    }

    // The child: cycles from `from` on until it is killed. It never returns into the test.
    [[noreturn]] void runChild(std::int32_t from) const {
        OpenDatabase open(path, shape);
        if (open.db().load() != shape.dataEntries()) std::_Exit(4);
        for (std::int32_t cycle = from;; ++cycle) {
            if (open.runCycle(cycle) != 0) std::_Exit(5);
            recordCommitted(cycle);
        }
    }
};

#endif

// Windows has neither fork nor SIGKILL; the power-loss simulator's crash tests cover the cut
// writes there (crash_test.cpp).
#if STASIS_POSIX
TEST_F(KillTest, AKilledProcessLeavesOneConsistentSave) {
    std::mt19937_64 random(20261217);
    // How long creating and two cycles take here: the kills are spread over twice that time, so
    // that they fall into the child's open and into its cycles.
    auto started = std::chrono::steady_clock::now();
    {
        OpenDatabase open(path, shape);
        ASSERT_EQ(open.create(), 0);
        ASSERT_EQ(open.runCycle(1), 0);
        ASSERT_EQ(open.runCycle(2), 0);
    }
    recordCommitted(2);
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    int killedInSave = 0;
    std::int32_t cyclesByChildren = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        const std::int32_t before = lastCommitted();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) runChild(before + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * window.count() + 1)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

        const std::int32_t recorded = lastCommitted();
        ASSERT_GE(recorded, before);
        cyclesByChildren += recorded - before;
        if (saveStateOf(path) == refhost::kSaveCommitting) ++killedInSave;
        OpenDatabase open(path, shape);
        ASSERT_EQ(open.db().load(), shape.dataEntries());
        EXPECT_EQ(saveStateOf(path), refhost::kSaveDone);
        // Before the next cycle, or after it: one or the other for every value that it changes.
        const Reading r = classify(open, committedValues(shape, recorded), recorded + 1);
        ASSERT_TRUE(r.consistent()) << r.before << " before, " << r.after << " after, " << r.damaged << " damaged";
        const std::int32_t current = r.after > 0 ? recorded + 1 : recorded;

        // The database takes the next cycle, and the next child goes on from there.
        ASSERT_EQ(open.runCycle(current + 1), 0);
        recordCommitted(current + 1);
    }
    {
        OpenDatabase open(path, shape);
        ASSERT_EQ(open.db().load(), shape.dataEntries());
        const Reading r = classify(open, committedValues(shape, lastCommitted()), -1);
        EXPECT_EQ(r.damaged, 0);
    }
    std::printf("kill test: %d kills (%d of them with the file at 0x57), %d cycles committed by the children\n", kKills,
                killedInSave, cyclesByChildren);
    std::fflush(stdout);
}
#else
TEST(KillTest, AKilledProcessLeavesOneConsistentSave) {
    STASIS_SKIP_ON_WINDOWS("forks a child process and kills it with SIGKILL");
}
#endif

}  // namespace
