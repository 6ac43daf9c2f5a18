// A failure in the middle of a host's work, then the host carrying on in the same process.
//
// The host stores byte strings in a reference database and commits; one file call or allocation
// fails while it stores or while it commits (once, or from then on, as on a full disk that is
// later cleared). What another process would open at that moment holds every committed value, and
// the new ones only if the commit answered 0. Then the cause is gone and the host goes on as a
// host would: it stores again what was refused, commits, reads, stores more, commits, and opens
// the file afresh. Every value answered with 0 reads back; nothing committed earlier changes.
//
// The failures are injected into the library's objects (the fault injector, the platform layer's
// allocation failures); a file too large and a full file system go through the shipped binary
// (carry_on_test.cpp).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "carry_on_fixture.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "refhost/database.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::HostModel;
using stasis::test::kShapes;
using stasis::test::Shape;

#ifdef STASIS_SHORT_TESTS
constexpr std::uint64_t kMostTriesPerKind = 12;
#else
constexpr std::uint64_t kMostTriesPerKind = 40;
#endif

// Allocation failures are let go at the end of every case, also one that stops while they are armed.
class CarryOn : public stasis::test::CarryOnHost {
protected:
    ~CarryOn() override { stasis::platform::failAllocationsFrom(0); }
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

}  // namespace
