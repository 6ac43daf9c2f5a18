// Power loss during blob stores. A blob is committed by its store alone: the blob record is
// appended and the stob's record is rewritten to name it, with no save. The power-loss simulator
// stops the machine at every write and every flush of a run of blob operations in turn (a blob
// replaced by a larger and by a smaller one, a blob emptied with the null blob, a blob stored
// from a file where a small integer was, one stored from memory, a blob replaced by a value
// that a commit then saves, and in the same commit a held table replaced by a value and a blob
// replaced by a held table), under each fate of the unflushed sectors. The next open must read every entry with its value from before its operation
// or from after it, whole; an operation answered as done before the stop must read as done; and
// the database must take a further store and commit.
//
// The summary line (crash points, entries damaged) goes to stdout for the log.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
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

// What an entry holds: a blob's bytes, a frozen value, or a held table's values.
struct Content {
    bool blob = false;
    Bytes bytes;
    HostWord value = 0;
    bool readable = true;
    std::vector<HostWord> table;

    friend bool operator==(const Content &, const Content &) = default;
};

Content blobOf(const Bytes &bytes) { return {true, bytes, 0, true, {}}; }
Content valueOf(HostWord value) { return {false, {}, value, true, {}}; }
Content tableOf(std::vector<HostWord> values) { return {false, {}, 0, true, std::move(values)}; }

std::string describe(const Content &c) {
    if (!c.readable) return "unreadable";
    if (!c.table.empty()) return "table of " + std::to_string(c.table.size()) + " values";
    if (!c.blob) return "value " + std::to_string(c.value);
    return "blob of " + std::to_string(c.bytes.size()) + " bytes";
}

constexpr std::int32_t kEntries = 8;
constexpr std::int32_t kTableEntries = 3;

// One operation on one entry, as the host runs it, with the entry's content before and after.
struct Operation {
    const char *what;
    std::int32_t fi;
    Content before;
    Content after;
};

class BlobCrashTest : public ::testing::Test {
protected:
    stasis::test::TempDir dir;
    std::string path = dir.file("blobs.db");
    std::string sourcePath = dir.file("source.bin");

    // Blobs that cross sectors and size classes; each operation's bytes differ from all others.
    const Bytes first1 = pattern(3700, 11), first2 = pattern(2600, 12), first3 = pattern(1200, 13);
    const Bytes larger1 = pattern(9000, 21), smaller2 = pattern(700, 22), fromFile4 = pattern(5000, 24),
                fromMemory5 = pattern(1800, 25), first6 = pattern(2200, 16);
    const HostWord replacing6 = tagged(606), replacing7 = tagged(707);
    const std::vector<HostWord> held7{tagged(71), tagged(72), tagged(73)}, held8{tagged(81), tagged(82), tagged(83)};
    const Bytes first8 = pattern(1500, 18);

    std::vector<Operation> operations() const {
        return {
            {"a blob replaced by a larger one", 1, blobOf(first1), blobOf(larger1)},
            {"a blob replaced by a smaller one", 2, blobOf(first2), blobOf(smaller2)},
            {"a blob emptied (null blob)", 3, blobOf(first3), blobOf({})},
            {"a blob from a file where a value was", 4, valueOf(valueFor(4, 0)), blobOf(fromFile4)},
            {"a blob from memory where a value was", 5, valueOf(valueFor(5, 0)), blobOf(fromMemory5)},
            {"a blob replaced by a value, committed", 6, blobOf(first6), valueOf(replacing6)},
            {"a held table replaced by a value, committed", 7, tableOf(held7), valueOf(replacing7)},
            {"a blob replaced by a held table, committed", 8, blobOf(first8), tableOf(held8)},
        };
    }

    static HostWord putMemBlob(OpenDatabase &open, std::int32_t fi, const Bytes &bytes) {
        const HostWord object = open.host().byteObject(static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
        return open.db().call(open.db().data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(fi));
    }

    static Content read(OpenDatabase &open, std::int32_t fi) {
        refhost::Database &db = open.db();
        const StasisStobBlock *block = fi2fb(refhost::recordOf<StasisStoc>(db.data().stoc()), fi);
        Content c;
        if ((block->flags & STASIS_STOB_F) != 0) {
            c.readable = (block->flags & STASIS_STOB_U) == 0 && db.heldTable(fi) != nullptr;
            for (std::int32_t n = 1; c.readable && n <= kTableEntries; ++n) {
                c.table.push_back(db.nestedValue(fi, n));
                c.readable = c.table.back() != db.context();
            }
            return c;
        }
        if ((block->flags & STASIS_STOB_U) == 0) {
            c.value = db.value(fi);
            c.readable = c.value != db.context();
            return c;
        }
        c.blob = true;
        db.status().code = 0;
        const HostWord size = db.call(db.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(fi));
        if (size == db.context() || (size & 1u) == 0 || refhost::untagged(size) < 0) {
            c.readable = false;
            return c;
        }
        const auto length = static_cast<std::uint32_t>(refhost::untagged(size));
        const HostWord object = open.host().byteObject(length);
        if (db.call(db.data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(fi)) !=
            open.host().trueObject()) {
            c.readable = false;
            return c;
        }
        const auto *body = refhost::recordOf<std::uint8_t>(object);
        c.bytes.assign(body, body + length);
        return c;
    }

    // Makes data entry `fi` hold a table of `values`: true when every store was answered with 0.
    static bool holdTable(refhost::Database &db, std::int32_t fi, const std::vector<HostWord> &values) {
        db.holdTable(fi, kTableEntries);
        bool stored = true;
        for (std::int32_t n = 1; n <= kTableEntries; ++n)
            stored = db.storeNested(fi, n, values[static_cast<std::size_t>(n - 1)]) == 0 && stored;
        return stored;
    }

    // Entries 1..8 as create() leaves them, then blobs at 1, 2, 3, 6 and 8 and a table at 7, committed.
    Bytes buildImage(const Shape &shape) {
        std::remove(path.c_str());
        writeWholeFile(sourcePath, fromFile4);
        OpenDatabase open(path, shape);
        EXPECT_EQ(open.create(), 0);
        for (const auto &[fi, bytes] : {std::pair{1, first1}, {2, first2}, {3, first3}, {6, first6}, {8, first8}})
            EXPECT_EQ(putMemBlob(open, fi, bytes), open.host().trueObject()) << fi;
        EXPECT_TRUE(holdTable(open.db(), 7, held7));
        EXPECT_EQ(open.db().commit(), 0);
        return readWholeFile(path);
    }

    // Runs the operations in order; `done[i]` tells whether operation i was answered as done.
    void run(OpenDatabase &open, const std::vector<Operation> &ops, std::vector<bool> &done) {
        const stasis::test::OpenFile source(sourcePath);
        refhost::Database &db = open.db();
        const HostWord yes = open.host().trueObject();
        done.assign(ops.size(), false);
        done[0] = putMemBlob(open, 1, larger1) == yes;
        done[1] = putMemBlob(open, 2, smaller2) == yes;
        done[2] = db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB, tagged(3)) == yes;
        done[3] = db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_BLOB,
                          tagged(static_cast<std::int32_t>(source.handle())), tagged(4)) == yes;
        done[4] = putMemBlob(open, 5, fromMemory5) == yes;
        // A value in place of a blob: the host clears the blob flag, stores the value and
        // commits. The value is committed by the save, not by its store.
        StasisStobBlock *block = fi2fb(refhost::recordOf<StasisStoc>(db.data().stoc()), 6);
        block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
        bool stored = db.store(6, replacing6) == 0;
        // In the same commit a held table gives way to a value, and a blob to a held table.
        db.releaseTable(7);
        stored = db.store(7, replacing7) == 0 && stored;
        block = fi2fb(refhost::recordOf<StasisStoc>(db.data().stoc()), 8);
        block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
        stored = holdTable(db, 8, held8) && stored;
        done[5] = done[6] = done[7] = stored && db.commit() == 0;
    }

    // Each entry against its operation's before and after; returns the entries that read neither.
    std::int32_t check(OpenDatabase &open, const std::vector<Operation> &ops, const std::vector<bool> &done) {
        std::int32_t damaged = 0;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Operation &op = ops[i];
            const Content c = read(open, op.fi);
            const bool isBefore = c == op.before, isAfter = c == op.after;
            if (!isBefore && !isAfter) {
                ++damaged;
                ADD_FAILURE() << op.what << " (entry " << op.fi << "): reads " << describe(c) << ", neither "
                              << describe(op.before) << " nor " << describe(op.after);
            } else if (done[i] && !isAfter) {
                ++damaged;
                ADD_FAILURE() << op.what << " (entry " << op.fi << ") was answered as done and reads as before";
            }
        }
        return damaged;
    }
};

TEST_F(BlobCrashTest, AStopAtEveryWriteAndFlushOfBlobStoresLeavesEachEntryOldOrNewAndWhole) {
    for (const std::uint16_t stride : {std::uint16_t{16}, std::uint16_t{24}}) {
        SCOPED_TRACE(stride == 24 ? "20-byte records" : "12-byte records");
        const Shape shape{stride, 0, kEntries};
        const std::vector<Operation> ops = operations();
        const Bytes image = buildImage(shape);

        std::uint64_t calls = 0;
        {
            OpenDatabase open(path, shape);
            ASSERT_EQ(open.db().load(), kEntries);
            std::vector<bool> done;
            PowerLoss power;
            run(open, ops, done);
            calls = power.writesAndFlushes();
            for (std::size_t i = 0; i < ops.size(); ++i) ASSERT_TRUE(done[i]) << ops[i].what;
        }
        ASSERT_GT(calls, 10u);

        std::uint64_t points = 0, damaged = 0;
        for (std::uint64_t at = 1; at <= calls; ++at) {
            // Random fates with several seeds: each draws another mix of kept and lost sectors.
            struct Fate {
                SectorFate fate;
                std::uint64_t seed;
            };
            const Fate fates[] = {{SectorFate::allKept, 0},
                                  {SectorFate::allLost, 0},
                                  {SectorFate::random, at},
#if !defined(STASIS_SHORT_TESTS)  // 32-bit builds run under an emulator: one seed
                                  {SectorFate::random, at + 1000},
                                  {SectorFate::random, at + 2000},
#endif
            };
            for (const Fate &f : fates) {
                SCOPED_TRACE(testing::Message() << "stop at call " << at << " of " << calls << ", "
                                                << stasis::test::sectorFateName(f.fate) << ", seed " << f.seed);
                writeWholeFile(path, image);
                std::vector<bool> done;
                std::vector<Content> held;
                {
                    OpenDatabase open(path, shape);
                    ASSERT_EQ(open.db().load(), kEntries);
                    PowerLoss power(at, f.fate, f.seed);
                    run(open, ops, done);
                    ASSERT_TRUE(power.stopped());
                }
                ++points;
                {
                    OpenDatabase open(path, shape);
                    ASSERT_EQ(open.db().load(), kEntries);
                    damaged += static_cast<std::uint64_t>(check(open, ops, done));
                    held = {read(open, 7), read(open, 8)};
                    // The database takes a further blob and a commit.
                    ASSERT_EQ(putMemBlob(open, 1, pattern(4100, 31)), open.host().trueObject());
                    ASSERT_EQ(open.db().commit(), 0);
                }
                OpenDatabase reopened(path, shape);
                ASSERT_EQ(reopened.db().load(), kEntries);
                EXPECT_EQ(read(reopened, 1), blobOf(pattern(4100, 31)));
                // The entries that hold a table or held one keep what the repaired open read.
                EXPECT_EQ(read(reopened, 7), held[0]);
                EXPECT_EQ(read(reopened, 8), held[1]);
                if (HasFailure()) return;
            }
        }
        std::printf("blob crash test, %s: %llu crash points over %llu calls, entries lost or damaged %llu\n",
                    stride == 24 ? "20-byte records" : "12-byte records", static_cast<unsigned long long>(points),
                    static_cast<unsigned long long>(calls), static_cast<unsigned long long>(damaged));
        std::fflush(stdout);
        EXPECT_EQ(damaged, 0u);
    }
}

}  // namespace
