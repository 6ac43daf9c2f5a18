// Power loss during a save. A database of a few thousand stobs (the data table nested in the root
// table) goes through cycles of "change a third of the values, some growing so that they move,
// some shrinking so that they are rewritten in place; commit", each commit freezing the data
// table's image again and saving it with selector 3 (or 4 under mode U). The power-loss simulator
// stops the machine at every write and every flush of one cycle in turn, and at random points of
// chains of cycles, where a stop may also hit the open that puts the previous stop right; the
// unflushed sectors then survive or not as the fate says. Each following open (the reference
// host's open procedure) must read every stob with its value from before the interrupted cycle or
// every stob with its value from after it, and the database must take further cycles.
//
// The summary line (crash points by fate, values lost or damaged) goes to stdout for the log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <iterator>
#include <random>

#include "crash_database.h"
#include "power_loss.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace {

using namespace stasis::test::crash;
using stasis::test::PowerLoss;
using stasis::test::SectorFate;
using stasis::test::readWholeFile;
using stasis::test::writeWholeFile;

// 32-bit builds run under an emulator: fewer stobs, cycles and seeds.
// A save writes each stob record it rewrites with a call of its own, so a cycle of the large
// database takes about two thousand calls: every one of them is tried on a smaller database, and
// the large one is stopped at random points.
#if defined(STASIS_SHORT_TESTS)
constexpr std::int32_t kStobs = 1000;
constexpr std::int32_t kStobsEveryCall = 90;
constexpr int kCycles = 3;
constexpr int kRandomChains = 25;
#else
constexpr std::int32_t kStobs = 2000;
constexpr std::int32_t kStobsEveryCall = 80;
constexpr int kCycles = 4;
constexpr int kRandomChains = 40;
#endif

// Counts for the summary line.
struct Tally {
    std::uint64_t points[3] = {};  // crash points tried, by fate (SectorFate order)
    std::uint64_t stoppedOpens = 0;  // stops that fell into an open's repair of an earlier stop
    std::uint64_t unflushedSectors = 0;
    std::uint64_t lostSectors = 0;
    std::int64_t valuesLost = 0;  // values lost or damaged: the target is 0
    std::int64_t lostByFate[3] = {};  // the same, by the fate of the stop that left them
    std::uint64_t opens = 0;
};

// A chain of opens of one file: what is committed, and the cycle whose outcome the next open
// decides.
struct Chain {
    std::vector<HostWord> committed;
    int pending = -1;
    bool pendingCompleted = false;  // the pending cycle's commit returned 0: it must read as after
    int pendingFate = -1;           // the fate of the last stop before this open, if any
};

// The stop of one step: at which write-or-flush call (0: none) and how the sectors fare.
struct Stop {
    std::uint64_t at = 0;
    SectorFate fate = SectorFate::allLost;
    std::uint64_t seed = 0;
    bool mayHitOpen = false;  // counted from before the open's load instead of after it
};

class CrashTest : public ::testing::Test {
protected:
    stasis::test::TempDir dir;
    std::string path = dir.file("crash.db");
    Tally tally;

    // The file after each of cycles 0..kCycles-1, committed without a stop.
    std::vector<std::vector<std::uint8_t>> buildImages(const Shape &shape) {
        std::vector<std::vector<std::uint8_t>> images;
        std::remove(path.c_str());
        OpenDatabase open(path, shape);
        EXPECT_EQ(open.create(), 0);
        images.push_back(readWholeFile(path));
        for (int c = 1; c < kCycles; ++c) {
            EXPECT_EQ(open.runCycle(c), 0);
            images.push_back(readWholeFile(path));
        }
        return images;
    }

    Chain startChain(const Shape &shape, const std::vector<std::uint8_t> &image, int cycle) {
        writeWholeFile(path, image);
        Chain chain;
        chain.committed = committedValues(shape, cycle);
        return chain;
    }

    // Writes and flushes of `cycle` run on the file as it stands.
    std::uint64_t callsOfCycle(const Shape &shape, int cycle) {
        const std::vector<std::uint8_t> saved = readWholeFile(path);
        std::uint64_t calls = 0;
        {
            OpenDatabase open(path, shape);
            EXPECT_EQ(open.db().load(), shape.dataEntries());
            PowerLoss power;
            EXPECT_EQ(open.runCycle(cycle), 0);
            calls = power.writesAndFlushes();
        }
        writeWholeFile(path, saved);
        return calls;
    }

    // One open of the file: checks what the pending cycle left, then runs `cycle` (none when
    // negative) with the machine stopping as `stop` says.
    void step(const Shape &shape, Chain &chain, int cycle, const Stop &stop) {
        OpenDatabase open(path, shape);
        ++tally.opens;
        std::optional<PowerLoss> power;
        auto noteStop = [&] {
            power->settle();
            tally.unflushedSectors += power->unflushedSectors();
            tally.lostSectors += power->lostSectors();
            ++tally.points[static_cast<int>(stop.fate)];
            chain.pendingFate = static_cast<int>(stop.fate);
        };
        // Installed without a stop as well: the simulator keeps the real file from being synced.
        if (stop.at == 0 || stop.mayHitOpen) power.emplace(stop.at, stop.fate, stop.seed);
        const std::int32_t read = open.db().load();
        if (power && power->stopped()) {
            // The open itself was stopped: the pending cycle stays undecided for the next one.
            ++tally.stoppedOpens;
            noteStop();
            return;
        }
        if (read != shape.dataEntries()) {
            ADD_FAILURE() << "the open failed: " << read << " (pending cycle " << chain.pending << ")";
            tally.valuesLost += shape.values();
            return;
        }
        EXPECT_EQ(saveStateOf(path), refhost::kSaveDone);
        EXPECT_EQ(open.db().status().mode & STASIS_MODE_W, 0);
        const Reading r = classify(open, chain.committed, chain.pending);
        tally.valuesLost += r.lost();
        if (chain.pendingFate >= 0) tally.lostByFate[chain.pendingFate] += r.lost();
        EXPECT_TRUE(r.consistent()) << "pending cycle " << chain.pending << ": " << r.before << " before, "
                                    << r.after << " after, " << r.damaged << " damaged";
        if (chain.pendingCompleted) {
            EXPECT_EQ(r.before, 0) << "a completed commit was lost";
        }
        if (chain.pending >= 0 && r.after > 0)
            for (std::int32_t id = 1; id <= shape.values(); ++id)
                if (changesIn(id, chain.pending)) chain.committed[id] = valueFor(id, chain.pending);
        chain.pending = -1;
        chain.pendingCompleted = false;
        chain.pendingFate = -1;
        if (cycle < 0) return;

        if (stop.at != 0 && !power) power.emplace(stop.at, stop.fate, stop.seed);
        const std::int32_t status = open.runCycle(cycle);
        chain.pending = cycle;
        if (power && power->stopped()) {
            noteStop();
            return;
        }
        EXPECT_EQ(status, 0) << "cycle " << cycle << " failed without a stop";
        chain.pendingCompleted = status == 0;
    }

    void summary(const char *what, double seconds) const {
        std::printf("crash test %s: %llu crash points (%llu all kept, %llu all lost, %llu random; %llu in an "
                    "open's repair), %llu opens, sectors unflushed %llu / reverted %llu, values lost or damaged "
                    "%lld (%lld / %lld / %lld), %.1f s\n",
                    what,
                    static_cast<unsigned long long>(tally.points[0] + tally.points[1] + tally.points[2]),
                    static_cast<unsigned long long>(tally.points[0]),
                    static_cast<unsigned long long>(tally.points[1]),
                    static_cast<unsigned long long>(tally.points[2]),
                    static_cast<unsigned long long>(tally.stoppedOpens), static_cast<unsigned long long>(tally.opens),
                    static_cast<unsigned long long>(tally.unflushedSectors),
                    static_cast<unsigned long long>(tally.lostSectors), static_cast<long long>(tally.valuesLost),
                    static_cast<long long>(tally.lostByFate[0]), static_cast<long long>(tally.lostByFate[1]),
                    static_cast<long long>(tally.lostByFate[2]), seconds);
        std::fflush(stdout);
    }
};

// 20-byte records, the same under U (saved with promotion), 12-byte records.
constexpr std::uint16_t kStrides[] = {24, 24, 16};
constexpr std::uint16_t kModes[] = {0, STASIS_MODE_U, 0};

// The data table holds `stobs` values and four tables of stobs / 8 values each.
std::vector<Shape> shapes(std::int32_t stobs) {
    std::vector<Shape> all;
    for (std::size_t i = 0; i < std::size(kStrides); ++i) all.push_back({kStrides[i], kModes[i], stobs, 4, stobs / 8});
    return all;
}

std::string nameOf(const Shape &shape) {
    return std::to_string(shape.values()) + " stobs (" + std::to_string(shape.heldTables) + " nested tables), " +
           (shape.stride == 24 ? "20-byte records" : "12-byte records") +
           ((shape.mode & STASIS_MODE_U) != 0 ? ", mode U" : "");
}

TEST_F(CrashTest, AStopAtEveryWriteAndFlushOfACycleLeavesTheValuesBeforeOrAfterIt) {
    for (const Shape &shape : shapes(kStobsEveryCall)) {
        SCOPED_TRACE(nameOf(shape));
        tally = {};
        const auto started = std::chrono::steady_clock::now();
        const auto images = buildImages(shape);
        // Cycle 1: under U the alternate pairs of most stobs still name nothing, so a reader that
        // wrongly takes the alternate pair of a stob fails at once instead of finding an older
        // version there. The random chains go through the later cycles.
        const int cycle = 1;
        startChain(shape, images[cycle - 1], cycle - 1);
        const std::uint64_t calls = callsOfCycle(shape, cycle);
        ASSERT_GT(calls, 4u);
        for (std::uint64_t at = 1; at <= calls; ++at) {
            for (SectorFate fate : {SectorFate::allKept, SectorFate::allLost, SectorFate::random}) {
                SCOPED_TRACE(testing::Message() << "stop at call " << at << " of " << calls << ", "
                                                << stasis::test::sectorFateName(fate));
                Chain chain = startChain(shape, images[cycle - 1], cycle - 1);
                step(shape, chain, cycle, {at, fate, at});
                // The following cycle runs to the end, and so does the check of it.
                step(shape, chain, cycle + 1, {});
                step(shape, chain, -1, {});
                if (HasFailure()) return;
            }
        }
        summary(("every call, " + nameOf(shape)).c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(tally.valuesLost, 0);
    }
}

// STASIS_CRASH_CHAINS sets the number of chains per shape, for a longer run by hand.
std::uint64_t randomChains() {
    const char *set = std::getenv("STASIS_CRASH_CHAINS");
    return set != nullptr ? std::strtoull(set, nullptr, 10) : kRandomChains;
}

TEST_F(CrashTest, StopsAtRandomPointsOfChainsOfCyclesLoseNothing) {
    for (const Shape &shape : shapes(kStobs)) {
        SCOPED_TRACE(nameOf(shape));
        tally = {};
        const auto started = std::chrono::steady_clock::now();
        const auto images = buildImages(shape);
        startChain(shape, images[0], 0);
        // A stop drawn up to a little beyond the calls of one cycle sometimes does not come.
        const std::uint64_t calls = callsOfCycle(shape, 1);
        for (std::uint64_t seed = 1; seed <= randomChains(); ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed);
            std::mt19937_64 random(seed);
            const int first = static_cast<int>(random() % kCycles);
            Chain chain = startChain(shape, images[first], first);
            // Up to three interrupted cycles in a row: each open repairs what the last stop left,
            // and the stop may fall into that repair.
            const int links = 1 + static_cast<int>(random() % 3);
            int cycle = first + 1;
            for (int link = 0; link < links; ++link, ++cycle) {
                Stop stop;
                stop.at = 1 + random() % (calls + calls / 4);
                stop.fate = static_cast<SectorFate>(random() % 3);
                stop.seed = random();
                stop.mayHitOpen = link > 0 && random() % 3 == 0;
                step(shape, chain, cycle, stop);
            }
            step(shape, chain, cycle, {});
            step(shape, chain, -1, {});
            if (HasFailure()) return;
        }
        summary(("random chains, " + nameOf(shape)).c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(tally.valuesLost, 0);
    }
}

}  // namespace
