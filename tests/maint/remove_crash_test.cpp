// Power loss while entries are removed and the removal committed. The host removes an entry by
// writing the removed value (refhost::kRemovedLead) over it and marking its stob with flag W; the
// save commits it like any value. The power-loss simulator stops the machine at every write and
// flush of a run that removes a value, a blob and a held table, changes another value, and
// commits, under each fate of the unflushed sectors. The next open must read every entry as before
// the run or as after it, W must say removed exactly when the committed value is the removed
// value (the open's repair sets W from the value record after an interrupted first pass), a
// commit answered as done must read as done, and the database must take a further store and
// commit.
//
// The summary line (crash points) goes to stdout for the log.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash_database.h"
#include "power_loss.h"
#include "stasis32v45.h"

namespace {

using namespace stasis::test::crash;
using refhost::tagged;
using stasis::test::Bytes;
using stasis::test::PowerLoss;
using stasis::test::SectorFate;
using stasis::test::pattern;
using stasis::test::readWholeFile;
using stasis::test::writeWholeFile;

// Entries 1..6 hold values, 7 a table of 3; 5 becomes a blob before the run.
const Shape kShapes[] = {{16, 0, 6, 1, 3}, {24, 0, 6, 1, 3}};
constexpr std::int32_t kEntries = 7;
constexpr std::int32_t kBlobEntry = 5;
constexpr std::int32_t kTableEntry = 7;
const std::int32_t kRemoved[] = {1, 3, kBlobEntry, kTableEntry};
constexpr std::int32_t kChanged = 2;

StasisStobBlock *blockOf(refhost::Database &db, std::int32_t fi) {
    return fi2fb(refhost::recordOf<StasisStoc>(db.data().stoc()), fi);
}

// The third byte of the committed value record of entry `fi`: the value's lead.
std::uint8_t committedLead(refhost::Database &db, const Bytes &file, std::int32_t fi) {
    const StasisStobBlock *block = blockOf(db, fi);
    std::uint32_t position = block->valPos;
    if ((block->flags & STASIS_STOB_O) != 0) position = reinterpret_cast<const StasisStobBlockAlt *>(block)->altPos;
    return position + 2 < file.size() ? file[position + 2] : 0;
}

class RemoveCrashTest : public ::testing::Test {
protected:
    stasis::test::TempDir dir;
    std::string path = dir.file("remove.db");
    const Bytes blob = pattern(2100, 5);

    static bool putMemBlob(OpenDatabase &open, std::int32_t fi, const Bytes &bytes) {
        const HostWord object = open.host().byteObject(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
        return open.db().call(open.db().data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(fi)) ==
               open.host().trueObject();
    }

    Bytes buildImage(const Shape &shape) {
        std::remove(path.c_str());
        OpenDatabase open(path, shape);
        EXPECT_EQ(open.create(), 0);
        EXPECT_TRUE(putMemBlob(open, kBlobEntry, blob));
        EXPECT_EQ(open.db().commit(), 0);
        return readWholeFile(path);
    }

    // The run: four removes, one store, one commit. Whether the commit was answered as done.
    static bool run(OpenDatabase &open) {
        refhost::Database &db = open.db();
        bool stored = true;
        for (std::int32_t fi : kRemoved) {
            StasisStobBlock *block = blockOf(db, fi);
            block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
            stored = db.storeRemovedIn(db.data(), fi) == 0 && stored;
            if (fi == kTableEntry) db.releaseTable(fi);
        }
        stored = db.store(kChanged, valueFor(kChanged, 1)) == 0 && stored;
        return stored && db.commit() == 0;
    }

    // Whether entry `fi` reads as before the run.
    bool readsAsBefore(OpenDatabase &open, std::int32_t fi) {
        refhost::Database &db = open.db();
        const StasisStobBlock *block = blockOf(db, fi);
        if ((block->flags & STASIS_STOB_W) != 0) return false;
        if (fi == kBlobEntry) {
            if ((block->flags & STASIS_STOB_U) == 0) return false;
            const HostWord object = open.host().byteObject(static_cast<std::uint32_t>(blob.size()));
            return db.call(db.data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(fi)) ==
                       open.host().trueObject() &&
                   std::memcmp(refhost::recordOf<std::uint8_t>(object), blob.data(), blob.size()) == 0;
        }
        if (fi == kTableEntry) return db.heldTable(fi) != nullptr && open.read(kTableEntry) == valueFor(kTableEntry, 0);
        return db.value(fi) == valueFor(fi, 0);
    }

    // Every entry of the run against its before and after; the number that read neither, or that
    // read as before when the commit was answered as done. `file` is the file as opened.
    std::int32_t check(OpenDatabase &open, const Bytes &file, bool done) {
        refhost::Database &db = open.db();
        std::int32_t wrong = 0;
        for (std::int32_t fi : kRemoved) {
            const bool marked = (blockOf(db, fi)->flags & STASIS_STOB_W) != 0;
            const bool removedValue = committedLead(db, file, fi) == refhost::kRemovedLead;
            if (marked != removedValue) {
                ++wrong;
                ADD_FAILURE() << "entry " << fi << ": flag W " << marked << ", but the committed value is "
                              << (removedValue ? "" : "not ") << "the removed value";
            } else if (!marked && !readsAsBefore(open, fi)) {
                ++wrong;
                ADD_FAILURE() << "entry " << fi << " reads neither removed nor as before";
            } else if (done && !marked) {
                ++wrong;
                ADD_FAILURE() << "entry " << fi << ": the commit was answered as done, and it reads as before";
            }
        }
        const HostWord changed = db.value(kChanged);
        if (changed != valueFor(kChanged, 1) && (done || changed != valueFor(kChanged, 0))) {
            ++wrong;
            ADD_FAILURE() << "entry " << kChanged << " reads neither its old nor its new value";
        }
        return wrong;
    }
};

TEST_F(RemoveCrashTest, AStopAtEveryWriteAndFlushOfACommittedRemoveLeavesEachEntryOldOrRemoved) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.stride == 24 ? "20-byte records" : "12-byte records");
        const Bytes image = buildImage(shape);
        std::uint64_t calls = 0;
        {
            OpenDatabase open(path, shape);
            ASSERT_EQ(open.db().load(), kEntries);
            PowerLoss power;
            ASSERT_TRUE(run(open));
            calls = power.writesAndFlushes();
        }
        ASSERT_GT(calls, 5u);
        {
            OpenDatabase open(path, shape);
            ASSERT_EQ(open.db().load(), kEntries);
            EXPECT_EQ(check(open, readWholeFile(path), true), 0) << "the run without a stop";
        }

        std::uint64_t points = 0;
        for (std::uint64_t at = 1; at <= calls; ++at) {
            for (const SectorFate fate : {SectorFate::allKept, SectorFate::allLost, SectorFate::random}) {
                SCOPED_TRACE(testing::Message() << "stop at call " << at << " of " << calls << ", "
                                                << stasis::test::sectorFateName(fate));
                writeWholeFile(path, image);
                bool done = false;
                {
                    OpenDatabase open(path, shape);
                    ASSERT_EQ(open.db().load(), kEntries);
                    PowerLoss power(at, fate, at);
                    done = run(open);
                    ASSERT_TRUE(power.stopped());
                }
                ++points;
                {
                    OpenDatabase open(path, shape);
                    ASSERT_EQ(open.db().load(), kEntries);
                    // The file as the repair left it: the committed records it names are read.
                    EXPECT_EQ(check(open, readWholeFile(path), done), 0);
                    // The database takes a further store and commit, on a removed entry too.
                    ASSERT_EQ(open.db().store(1, tagged(4242)), 0);
                    ASSERT_EQ(open.db().commit(), 0);
                }
                OpenDatabase reopened(path, shape);
                ASSERT_EQ(reopened.db().load(), kEntries);
                EXPECT_EQ(reopened.db().value(1), tagged(4242));
                if (HasFailure()) return;
            }
        }
        std::printf("remove crash test, %s: %llu crash points over %llu calls\n",
                    shape.stride == 24 ? "20-byte records" : "12-byte records",
                    static_cast<unsigned long long>(points), static_cast<unsigned long long>(calls));
        std::fflush(stdout);
    }
}

}  // namespace
