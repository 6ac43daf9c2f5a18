// Power loss in the middle of the pool's writes: an add, an add whose insertion starts a region
// adjustment, and an adjustment on its own, each stopped at every write and flush it makes (and
// right after it answered), under each sector fate; then random chains of adds stopped at random
// points. After every stop the file is reopened and every key whose add answered 0 must be found,
// and every search must answer "found" or "absent", never a read error. The host then carries on:
// one more add succeeds and is found.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "host_fixture.h"
#include "platform/platform.h"
#include "power_loss.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "temp_dir.h"

namespace stasis::test {
namespace {

using refhost::PoolKey;
using Bytes = std::vector<std::uint8_t>;

#if defined(STASIS_SHORT_TESTS)
constexpr int kRandomSeeds = 2;
constexpr int kChains = 4;
#else
constexpr int kRandomSeeds = 6;
constexpr int kChains = 20;
#endif
constexpr int kChainAdds = 40;

PoolKey keyOf(std::uint32_t n) {
    const std::uint32_t x = n * 2654435761u;
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(x >> 24),
            static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(x ^ (x >> 13))};
}

// What the runs found, for the report at the end of each test.
struct Tally {
    int stops = 0;
    int keysLost = 0;
    int badAnswers = 0;
};

class PoolPowerLoss : public BoundHost {
protected:
    PoolPowerLoss() { refhost::installStandardSizeClasses(); }

    // A new pool with keys 0 .. count-1, all added successfully.
    void build(refhost::PoolLayout layout, std::uint32_t count) {
        ASSERT_TRUE(resizeFile(file->handle(), 0));
        rebind();
        ASSERT_EQ(owner.create(layout), 0);
        for (std::uint32_t n = 0; n < count; ++n) ASSERT_EQ(add(n), 0) << "key " << n;
        committed.assign(count, true);
        ASSERT_TRUE(platform::systemFiles().flush(file->handle()));
    }

    // The file is opened afresh and the Fsbuf starts over, as after a restart: nothing buffered
    // from before the stop, and no lock of the stopped run left held (on Windows a handle cannot
    // take a byte it already holds).
    void rebind() {
        file.reset();
        file.emplace(path);
        StpFsbufInit(owner.fsbuf(), file->handle());
    }

    std::int32_t add(std::uint32_t n) {
        const HostWord po = owner.po(keyOf(n));
        const std::uint8_t value[] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0x42};
        owner.setValue(value, sizeof value);
        return MuStAddPoq(owner.descriptor(), po, owner.database(), owner.array(), 1);
    }

    std::int32_t find(std::uint32_t n) {
        const HostWord po = owner.po(keyOf(n));
        return MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(), STASIS_POOL_ABSENT_IS_ERROR);
    }

    std::int32_t adjust() { return MuStAdjustRegions(owner.descriptor(), owner.database(), owner.array()); }

    // Every key whose add answered 0 is found; every other key is found or absent.
    void check(std::uint32_t keys, Tally &tally) {
        rebind();
        for (std::uint32_t n = 0; n < keys; ++n) {
            const std::int32_t found = find(n);
            const bool mustBeFound = n < committed.size() && committed[n];
            if (mustBeFound && found != 0) {
                ++tally.keysLost;
                ADD_FAILURE() << "key " << n << " lost: " << found;
            } else if (found != 0 && found != STASIS_E_REGION_FULL) {
                ++tally.badAnswers;
                ADD_FAILURE() << "key " << n << " answered " << found;
            }
        }
    }

    // Runs `op` with the machine stopping at write-or-flush call `stopAt`; a stop beyond the
    // op's own calls falls on a flush made right after it answered. Returns the op's answer.
    template <typename Op>
    std::int32_t runStopped(std::uint64_t stopAt, SectorFate fate, std::uint64_t seed, Op op) {
        PowerLoss power(stopAt, fate, seed);
        const std::int32_t answer = op();
        if (!power.stopped()) (void)platform::files().flush(file->handle());
        EXPECT_TRUE(power.stopped());
        return answer;
    }

    // The write and flush calls `op` makes from the state in `before`.
    template <typename Op>
    std::uint64_t callsOf(const Bytes &before, Op op) {
        writeWholeFile(path, before);
        rebind();
        PowerLoss power;
        EXPECT_EQ(op(), 0);
        return power.writesAndFlushes();
    }

    // Every stop of `op` from the state in `before`, under each fate. `opKey` is the key the op
    // adds (or none when it is beyond `keys`).
    template <typename Op>
    Tally everyStop(const Bytes &before, std::uint32_t keys, std::uint32_t opKey, Op op) {
        Tally tally;
        const std::uint64_t calls = callsOf(before, op);
        EXPECT_GT(calls, 0u);
        const std::vector<bool> committedBefore = committed;
        for (std::uint64_t stop = 1; stop <= calls + 1; ++stop) {
            for (int f = 0; f < 2 + kRandomSeeds; ++f) {
                const SectorFate fate = f == 0 ? SectorFate::allKept : f == 1 ? SectorFate::allLost : SectorFate::random;
                SCOPED_TRACE(testing::Message() << "stop at call " << stop << " of " << calls << ", "
                                                << sectorFateName(fate) << ", seed " << f);
                writeWholeFile(path, before);
                rebind();
                committed = committedBefore;
                const std::int32_t answer = runStopped(stop, fate, static_cast<std::uint64_t>(f), op);
                if (answer == 0 && opKey < keys) committed[opKey] = true;
                ++tally.stops;
                check(keys, tally);
                // The host carries on: one more add, found with all the others.
                rebind();
                EXPECT_EQ(add(keys + 1000), 0);
                EXPECT_EQ(find(keys + 1000), 0);
                check(keys, tally);
            }
        }
        committed = committedBefore;
        return tally;
    }

    void report(const char *what, const Tally &tally) {
        std::printf("[ power loss ] %s: %d stops, %d keys lost, %d bad answers\n", what, tally.stops, tally.keysLost,
                    tally.badAnswers);
    }

    TempDir dir;
    std::string path = dir.file("pool");
    std::optional<OpenFile> file{std::in_place, path};
    refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    refhost::PoolHost owner{host, classes, file->handle(), 1};
    std::vector<bool> committed;  // per key number: its add answered 0
};

// An add into a pool whose region has room: the append, its flush, the slot and its flush.
TEST_F(PoolPowerLoss, AnAddStoppedAnywhereLosesNoKey) {
    build({8, 1}, 20);
    const Bytes before = readWholeFile(path);
    const Tally tally = everyStop(before, 21, 20, [this] { return add(20); });
    report("add", tally);
    EXPECT_EQ(tally.keysLost + tally.badAnswers, 0);
}

// The 168th entry of the only region: the add's insertion starts an adjustment, in place (a small
// primary) or relocated (a primary with too few position words).
TEST_F(PoolPowerLoss, AnAddThatStartsAnAdjustmentStoppedAnywhereLosesNoKey) {
    struct Shape {
        const char *name;
        refhost::PoolLayout layout;
    };
    for (const Shape &shape : {Shape{"in place", {8, 1}}, Shape{"relocated", {1, 1}},
                               Shape{"primary of 200 words", {200, 1}}}) {
        SCOPED_TRACE(shape.name);
        build(shape.layout, 167);
        const Bytes before = readWholeFile(path);
        const Tally tally = everyStop(before, 168, 167, [this] { return add(167); });
        report(shape.name, tally);
        EXPECT_EQ(tally.keysLost + tally.badAnswers, 0);
    }
}

// An adjustment on its own over 60 keys, with primaries of every size: one that takes the new
// list in its first sector, one whose list passes the first sector (it used to be rewritten
// whole, over several sectors), and one already relocated.
TEST_F(PoolPowerLoss, AnAdjustmentStoppedAnywhereLosesNoKey) {
    struct Shape {
        const char *name;
        refhost::PoolLayout layout;
    };
    for (const Shape &shape : {Shape{"in place", {16, 4}}, Shape{"list past the first sector", {256, 64}},
                               Shape{"relocating", {4, 4}}}) {
        SCOPED_TRACE(shape.name);
        build(shape.layout, 60);
        if (std::string(shape.name) == "relocating") {
            ASSERT_EQ(adjust(), 0);  // already relocated once
        }
        const Bytes before = readWholeFile(path);
        const Tally tally = everyStop(before, 60, 60, [this] { return adjust(); });
        report(shape.name, tally);
        EXPECT_EQ(tally.keysLost + tally.badAnswers, 0);
    }
}

// Chains: adds run one after another through several adjustments, and the machine stops at a
// random call; after each stop the file is reopened and checked, and the chain goes on from
// what survived.
TEST_F(PoolPowerLoss, RandomChainsOfStoppedAddsLoseNoKey) {
    Tally tally;
    for (int chain = 0; chain < kChains; ++chain) {
        SCOPED_TRACE(testing::Message() << "chain " << chain);
        std::mt19937_64 random(static_cast<std::uint64_t>(chain) * 7919 + 1);
        build({chain % 2 == 0 ? 8u : 2u, 1}, 150);
        std::uint32_t next = 150;
        for (int i = 0; i < kChainAdds; ++i) {
            const std::uint32_t key = next++;
            committed.resize(next, false);
            const std::uint64_t stop = 1 + random() % 16;
            const auto fate = static_cast<SectorFate>(random() % 3);
            {
                PowerLoss power(stop, fate, random());
                if (add(key) == 0) committed[key] = true;
            }
            ++tally.stops;
            check(next, tally);
        }
    }
    report("random chains", tally);
    EXPECT_EQ(tally.keysLost + tally.badAnswers, 0);
}

}  // namespace
}  // namespace stasis::test
