// The reference database's memory: a value's host object leaves the entry once its record is in
// the file, rewriting the same entries does not grow the heap, values of every kind read back
// from the file are right (after the commit and after a reopen), and a heap that cannot grow
// answers STASIS_E_NO_MEMORY, after which the host stores, commits and reopens as before.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "library_under_test.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using refhost::RefHost;
using refhost::tagged;
using stasis::test::OpenFile;
using Bytes = std::vector<std::uint8_t>;

// A freshly loaded library bound to a host whose heap grows to at most `heapLimit` bytes.
class HostWithHeap : public ::testing::Test {
protected:
    explicit HostWithHeap(std::size_t heapLimit = refhost::HostHeap::kDefaultCapacity) : host(heapLimit) {
        stasis::test::freshLibrary();
        host.bind();
        refhost::installStandardSizeClasses();
    }
    ~HostWithHeap() override { stasis::test::releaseLibrary(); }

    RefHost host;
    stasis::test::TempDir dir;
    std::string path = dir.file("memory.db");
};

class DatabaseMemory : public HostWithHeap {};

Bytes textOf(std::int32_t key, int round, std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(key * 7 + round + i);
    return bytes;
}

const StasisStobBlock &blockOf(const refhost::TableBuilder &table, std::int32_t fi) {
    return *fi2fb(refhost::recordOf<StasisStoc>(table.stoc()), fi);
}

TEST_F(DatabaseMemory, RewritingTheSameEntriesDoesNotGrowTheHeap) {
    constexpr std::int32_t kKeys = 100;
    OpenFile file(path);
    Database db(host, file.handle());
    ASSERT_EQ(db.create(), 0);
    ASSERT_EQ(db.reserve(kKeys), 0);
    std::size_t afterRound1 = 0, spannedAfterRound1 = 0;
    for (int round = 1; round <= 50; ++round) {
        for (std::int32_t key = 1; key <= kKeys; ++key)
            ASSERT_EQ(db.storeBytesIn(db.data(), key, textOf(key, round, 20 + static_cast<std::size_t>(key))), 0);
        if (round % 10 == 1) {
            ASSERT_EQ(db.commit(), 0);
        }
        if (round == 1) {
            afterRound1 = host.heap().bytesInUse();
            spannedAfterRound1 = host.heap().bytesSpanned();
        }
    }
    EXPECT_EQ(host.heap().bytesInUse(), afterRound1);
    EXPECT_EQ(host.heap().bytesSpanned(), spannedAfterRound1);
    EXPECT_TRUE(host.storeChecks().empty()) << "no record unless a test asks for one";
}

TEST_F(DatabaseMemory, AStoredValueLeavesItsEntryOnceWrittenAndAReplacedOneIsGivenBack) {
    OpenFile file(path);
    Database db(host, file.handle());
    ASSERT_EQ(db.create(), 0);
    ASSERT_EQ(db.reserve(2), 0);
    const std::size_t before = host.heap().bytesInUse();
    ASSERT_EQ(db.storeBytesIn(db.data(), 1, textOf(1, 0, 1000)), 0);
    EXPECT_EQ(host.heap().bytesInUse(), before) << "the string's object went back to the heap";
    // The entry names its value in the file only: nil in the slot, not cached, dirty.
    auto *stoc = refhost::recordOf<StasisStoc>(db.data().stoc());
    EXPECT_EQ(fi2val(stoc, 1, 0), host.nil());
    EXPECT_EQ(blockOf(db.data(), 1).flags & (STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D),
              STASIS_STOB_V | STASIS_STOB_D);
    // A value the caller owns stays the caller's, and the entry does not keep it either.
    const HostWord callers = host.byteObject(4);
    const std::size_t withCallers = host.heap().bytesInUse();
    ASSERT_EQ(db.store(2, callers), STASIS_E_WRITE) << "no encoding of this host's for it";
    ASSERT_EQ(db.store(2, tagged(5)), 0);
    EXPECT_EQ(fi2val(stoc, 2, 0), host.nil());
    // The replaced string's place serves the next one: nothing more is in use.
    ASSERT_EQ(db.storeBytesIn(db.data(), 1, textOf(1, 1, 2000)), 0);
    EXPECT_EQ(host.heap().bytesInUse(), withCallers);
    host.heap().release(callers);
    EXPECT_EQ(host.heap().bytesInUse(), before);
    ASSERT_EQ(db.commit(), 0);
    Bytes read;
    ASSERT_EQ(db.bytesIn(db.data(), 1, read), 0);
    EXPECT_EQ(read, textOf(1, 1, 2000));
    EXPECT_EQ(host.heap().bytesInUse(), before) << "the object read into went back too";
}

// Every kind a host stores, read back from the file after its object was released.
struct Expected {
    std::int32_t fi;
    std::optional<HostWord> word;      // nil, true, false or a small integer
    std::optional<Bytes> bytes;        // a byte string
    std::vector<HostWord> table;       // a held table's entries 1..n
    std::optional<Bytes> blob;         // a blob
};

class ValuesOfEveryKind : public DatabaseMemory {
protected:
    std::vector<Expected> storeEveryKind(Database &db) {
        std::vector<Expected> expected = {
            {1, tagged(42), {}, {}, {}},
            {2, tagged(-(1 << 30)), {}, {}, {}},
            {3, host.nil(), {}, {}, {}},
            {4, host.trueObject(), {}, {}, {}},
            {5, host.falseObject(), {}, {}, {}},
            {6, {}, Bytes{}, {}, {}},
            {7, {}, textOf(7, 0, 200), {}, {}},
            {8, {}, textOf(8, 0, 70000), {}, {}},  // long size form
            {9, {}, {}, {tagged(1), host.trueObject(), tagged(-3)}, {}},
            {10, {}, {}, {}, textOf(10, 0, 300000)},
        };
        EXPECT_EQ(db.reserve(10), 0);
        for (const Expected &e : expected) {
            if (e.word) {
                EXPECT_EQ(db.store(e.fi, *e.word), 0) << e.fi;
            }
            if (e.bytes) {
                EXPECT_EQ(db.storeBytesIn(db.data(), e.fi, *e.bytes), 0) << e.fi;
            }
            if (!e.table.empty()) {
                EXPECT_EQ(db.holdTable(e.fi, static_cast<std::int32_t>(e.table.size())), 0);
                for (std::size_t i = 0; i < e.table.size(); ++i)
                    EXPECT_EQ(db.storeNested(e.fi, static_cast<std::int32_t>(i + 1), e.table[i]), 0);
            }
            if (e.blob) {
                EXPECT_EQ(db.store(e.fi, host.nil()), 0);  // the blob primitives want an entry in use
                const HostWord object = host.byteObject(static_cast<std::uint32_t>(e.blob->size()));
                std::memcpy(refhost::recordOf<std::uint8_t>(object), e.blob->data(), e.blob->size());
                EXPECT_EQ(db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(e.fi)),
                          host.trueObject());
                host.heap().release(object);
            }
        }
        return expected;
    }

    void expectEveryKind(Database &db, const std::vector<Expected> &expected, const char *when) {
        SCOPED_TRACE(when);
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.fi);
            if (e.word) {
                EXPECT_EQ(db.value(e.fi), *e.word);
            }
            if (e.bytes) {
                Bytes read;
                ASSERT_EQ(db.bytesIn(db.data(), e.fi, read), 0);
                EXPECT_TRUE(read == *e.bytes);
            }
            for (std::size_t i = 0; i < e.table.size(); ++i)
                EXPECT_EQ(db.nestedValue(e.fi, static_cast<std::int32_t>(i + 1)), e.table[i]);
            if (e.blob) {
                const HostWord size = db.call(db.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(e.fi));
                ASSERT_EQ(size, tagged(static_cast<std::int32_t>(e.blob->size())));
                const HostWord object = host.byteObject(static_cast<std::uint32_t>(e.blob->size()));
                ASSERT_EQ(db.call(db.data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(e.fi)),
                          host.trueObject());
                const auto *body = refhost::recordOf<std::uint8_t>(object);
                EXPECT_TRUE(Bytes(body, body + e.blob->size()) == *e.blob);
                host.heap().release(object);
            }
        }
    }
};

TEST_F(ValuesOfEveryKind, ComeBackFromTheFileAfterTheCommitAndAfterAReopen) {
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(stride);
        std::remove(path.c_str());
        std::vector<Expected> expected;
        {
            OpenFile file(path);
            Database db(host, file.handle(), 0, 64, stride);
            ASSERT_EQ(db.create(), 0);
            const std::size_t before = host.heap().bytesInUse();
            expected = storeEveryKind(db);
            ASSERT_EQ(db.commit(), 0);
            // What stays is the tables' pages, and the held table's.
            EXPECT_LT(host.heap().bytesInUse() - before, std::size_t{16} << 10);
            expectEveryKind(db, expected, "after the commit");
        }
        OpenFile file(path);
        Database db(host, file.handle(), 0, 64, stride);
        ASSERT_EQ(db.load(), 10);
        expectEveryKind(db, expected, "after a reopen");
    }
}

// A heap of 4 MiB: the database's records and tables fit, a value of 8 MiB does not.
class SmallHeap : public HostWithHeap {
protected:
    SmallHeap() : HostWithHeap(std::size_t{4} << 20) {}
};

TEST_F(SmallHeap, AnswersNoMemoryAndTheHostCarriesOn) {
    OpenFile file(path);
    std::optional<Database> db;
    db.emplace(host, file.handle());
    ASSERT_EQ(db->create(), 0);
    ASSERT_EQ(db->reserve(3), 0);
    ASSERT_EQ(db->storeBytesIn(db->data(), 1, textOf(1, 0, 100)), 0);
    ASSERT_EQ(db->store(2, tagged(2)), 0);
    ASSERT_EQ(db->commit(), 0);

    // Refused before anything is stored: a value larger than the heap, a table too large for it.
    EXPECT_EQ(db->storeBytesIn(db->data(), 1, textOf(1, 1, 8u << 20)), STASIS_E_NO_MEMORY);
    EXPECT_EQ(db->reserve(1 << 22), STASIS_E_NO_MEMORY);
    EXPECT_EQ(db->data().headerRecord().posCount, 3) << "the counts are as they were";
    EXPECT_EQ(db->holdTable(3, 1 << 22), STASIS_E_NO_MEMORY);
    EXPECT_EQ(db->heldTable(3), nullptr);
    // A read that needs more than the heap has left: 1.5 MiB stored, then the heap filled.
    ASSERT_EQ(db->storeBytesIn(db->data(), 3, textOf(3, 0, 3u << 19)), 0);
    ASSERT_EQ(db->commit(), 0);
    std::vector<HostWord> ballast;
    for (HostWord o; (o = host.heap().tryAllocate(0, refhost::ObjectFormat::bytes, 64u << 10)) != 0;)
        ballast.push_back(o);
    Bytes read;
    EXPECT_EQ(db->bytesIn(db->data(), 3, read), STASIS_E_NO_MEMORY);
    for (HostWord o : ballast) host.heap().release(o);

    // The host goes on: a smaller put, a commit, a reopen, and every value as stored.
    ASSERT_EQ(db->storeBytesIn(db->data(), 1, textOf(1, 2, 1000)), 0);
    ASSERT_EQ(db->commit(), 0);
    db.reset();
    OpenFile reading(path);
    db.emplace(host, reading.handle());
    ASSERT_EQ(db->load(), 3);
    ASSERT_EQ(db->bytesIn(db->data(), 1, read), 0);
    EXPECT_TRUE(read == textOf(1, 2, 1000));
    EXPECT_EQ(db->value(2), tagged(2));
    ASSERT_EQ(db->bytesIn(db->data(), 3, read), 0);
    EXPECT_TRUE(read == textOf(3, 0, 3u << 19));
}

}  // namespace
