// O beside D at save state 0x46: a commit under mode U whose first pass stopped before 0x57
// leaves records that carry O and D, and the open procedure clears both. What each kind of host
// then reads:
//  - a host that promotes (selector 4, the reference database) never commits O, so the value it
//    committed last is the primary one, and it reads it;
//  - a host that keeps alternate versions committed (selector 3 under U) gets its primary
//    committed version: exact when no alternate version was ever committed (altPos 0); otherwise
//    its alternate committed version is still named by altPos and comes back when it sets O again.
// The first pass is stopped by failing the system flush that must precede 0x57: its records are
// in the file, the marker is not.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::FaultInjector;
using stasis::test::FileCall;

constexpr std::int32_t kEntries = 3;
constexpr std::int32_t kWatched = 2;  // the entry whose record the test reads from the file

HostWord valueOf(int round) { return tagged(1000 + round); }

// What a host does in a session before the one that is interrupted.
enum class Session { plain, underU };

struct Host {
    bool keepsAlternates;
};

class AlternateReopen : public stasis::test::BoundHost {
protected:
    AlternateReopen() { refhost::installStandardSizeClasses(); }

    std::vector<std::uint8_t> fileBytes() const {
        std::vector<std::uint8_t> bytes;
        if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
            std::fclose(f);
        }
        return bytes;
    }

    static std::uint32_t field(Database &db, std::int32_t fi, std::uint32_t selector) {
        return static_cast<std::uint32_t>(StpStasisMisc("bg", db.data().stoc(), static_cast<HostWord>(fi), selector, 0));
    }

    std::unique_ptr<Database> open(stasis::test::OpenFile &file, const Host &kind) {
        auto db = std::make_unique<Database>(host, file.handle(), STASIS_MODE_U, 8, 24);
        db->keepAlternateVersions(kind.keepsAlternates);
        return db;
    }

    // Builds the file: round 0 committed without U, then the earlier sessions, then a session
    // under U whose commit stops in its first pass. Returns the flags of the watched entry's record
    // as the file holds them, and the record's position.
    struct Interrupted {
        std::uint8_t flags = 0;
        std::uint32_t recPos = 0;
        std::uint32_t committedAltPos = 0;  // altPos of the watched record before the interruption
    };
    Interrupted interruptedCommit(const Host &kind, const std::vector<Session> &before, int interruptedRound) {
        for (std::uint64_t nth = 1; nth < 50; ++nth) {
            std::remove(path.c_str());
            stasis::test::OpenFile file(path);
            Database db(host, file.handle(), 0, 8, 24);
            db.keepAlternateVersions(kind.keepsAlternates);
            EXPECT_EQ(db.create(), 0);
            db.reserve(kEntries);
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.store(fi, valueOf(0)), 0);
            EXPECT_EQ(db.commit(), 0);
            int round = 1;
            for (Session s : before) {
                if (s == Session::underU) db.status().mode = static_cast<std::uint16_t>(db.status().mode | STASIS_MODE_U);
                for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.store(fi, valueOf(round)), 0);
                EXPECT_EQ(db.commit(), 0);
                ++round;
            }
            EXPECT_EQ(round, interruptedRound);
            Interrupted result;
            result.committedAltPos = field(db, kWatched, STASIS_BLOCK_ALT_POS);
            db.status().mode = static_cast<std::uint16_t>(db.status().mode | STASIS_MODE_U);
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.store(fi, valueOf(round)), 0);
            EXPECT_EQ(StpFsbufFlush(db.fsbuf()), 0);
            {
                FaultInjector faults;
                faults.failCallsFrom(FileCall::flush, nth, EIO);
                if (db.commit() == 0) break;  // no flush left to fail
            }
            result.recPos = field(db, kWatched, STASIS_BLOCK_REC_POS);
            const std::vector<std::uint8_t> bytes = fileBytes();
            if (bytes.size() < result.recPos + 20) continue;
            result.flags = bytes[result.recPos + 11];
            const std::uint8_t state = bytes[STASIS_SAVE_STATE_OFFSET];
            if (state != STASIS_SAVE_STATE_COMMITTING &&
                (result.flags & (STASIS_STOB_O | STASIS_STOB_D)) == (STASIS_STOB_O | STASIS_STOB_D))
                return result;
        }
        ADD_FAILURE() << "no stopped flush left the first pass's records in the file without 0x57";
        return {};
    }

    stasis::test::TempDir dir;
    std::string path = dir.file("alternate.db");
};

constexpr Host kPromoting{false};  // commits under U with selector 4, as the reference database
constexpr Host kKeeping{true};     // commits under U with selector 3

// The reference database commits under U with promotion: at 0x46 an O beside D came with the
// interrupted pass, and every entry reads the value committed last.
TEST_F(AlternateReopen, APromotingHostReadsTheValueItCommittedLast) {
    const Interrupted stop = interruptedCommit(kPromoting, {Session::underU}, 2);
    ASSERT_NE(stop.recPos, 0u);
    stasis::test::OpenFile file(path);
    const std::unique_ptr<Database> dbOwner = open(file, kPromoting);
    Database &db = *dbOwner;
    ASSERT_EQ(db.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.value(fi), valueOf(1)) << fi;
    EXPECT_EQ(field(db, kWatched, STASIS_BLOCK_FLAGS) & (STASIS_STOB_O | STASIS_STOB_D), 0u);
    EXPECT_EQ(fileBytes()[stop.recPos + 11] & (STASIS_STOB_O | STASIS_STOB_D), 0) << "the record is rewritten";

    // It carries on: the next commit and an open read the new values.
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueOf(3)), 0);
    ASSERT_EQ(db.commit(), 0);
    stasis::test::OpenFile again(path);
    const std::unique_ptr<Database> reopenedOwner = open(again, kPromoting);
    Database &reopened = *reopenedOwner;
    ASSERT_EQ(reopened.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(reopened.value(fi), valueOf(3)) << fi;
}

// A host that keeps alternates but never committed one (altPos 0): the one case the file decides.
// Its committed value is the primary one, and that is what it reads.
TEST_F(AlternateReopen, AHostKeepingAlternatesWithNoneCommittedReadsItsCommittedValue) {
    const Interrupted stop = interruptedCommit(kKeeping, {Session::plain}, 2);
    ASSERT_NE(stop.recPos, 0u);
    EXPECT_EQ(stop.committedAltPos, 0u);
    stasis::test::OpenFile file(path);
    const std::unique_ptr<Database> dbOwner = open(file, kKeeping);
    Database &db = *dbOwner;
    ASSERT_EQ(db.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.value(fi), valueOf(1)) << fi;
    EXPECT_EQ(field(db, kWatched, STASIS_BLOCK_FLAGS) & (STASIS_STOB_O | STASIS_STOB_D), 0u);
    EXPECT_EQ(field(db, kWatched, STASIS_BLOCK_ALT_POS), 0u);

    for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueOf(3)), 0);
    ASSERT_EQ(db.commit(), 0);
    stasis::test::OpenFile again(path);
    const std::unique_ptr<Database> reopenedOwner = open(again, kKeeping);
    Database &reopened = *reopenedOwner;
    ASSERT_EQ(reopened.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(reopened.value(fi), valueOf(3)) << fi;
}

// A host that keeps alternates and committed one (O committed, value at altPos): the file cannot
// tell O committed from O set by the interrupted pass. Clearing O with D gives it its primary
// committed version (round 0), not the alternate it committed last (round 1); the record still
// names that alternate at altPos, and setting O again reads it.
TEST_F(AlternateReopen, AHostKeepingACommittedAlternateGetsItsPrimaryVersionAndKeepsTheAlternate) {
    const Interrupted stop = interruptedCommit(kKeeping, {Session::underU}, 2);
    ASSERT_NE(stop.recPos, 0u);
    ASSERT_NE(stop.committedAltPos, 0u) << "round 1 was committed as an alternate version";
    stasis::test::OpenFile file(path);
    const std::unique_ptr<Database> dbOwner = open(file, kKeeping);
    Database &db = *dbOwner;
    ASSERT_EQ(db.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(db.value(fi), valueOf(0)) << fi;
    EXPECT_EQ(field(db, kWatched, STASIS_BLOCK_FLAGS) & (STASIS_STOB_O | STASIS_STOB_D), 0u);
    EXPECT_EQ(field(db, kWatched, STASIS_BLOCK_ALT_POS), stop.committedAltPos);

    // A host that knows its history sets O again and reads its alternate committed version.
    auto *stoc = refhost::recordOf<StasisStoc>(db.data().stoc());
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
        StasisStobBlock *block = fi2fb(stoc, fi);
        block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_O);
        EXPECT_EQ(db.value(fi), valueOf(1)) << fi;
    }
}

}  // namespace
