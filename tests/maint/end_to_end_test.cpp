// A reference database of ten thousand stobs from start to end, as a host uses it: byte strings
// of every size, small integers and nil, true and false, nested tables and blobs are stored and
// committed; a tenth of them change (values that grow out of their records and values that
// shrink into them, nested tables that grow, blobs replaced) and are committed again; after each
// commit the file is opened afresh and every value and every blob is read back and compared.
// Then the database is compacted into a second file, and the copy is opened and compared the same
// way. The 32-bit build, which runs under an emulator, uses a tenth of the stobs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "file_bytes.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using refhost::TableBuilder;
using refhost::tagged;
using refhost::untagged;
using stasis::test::Bytes;
using stasis::test::pattern;

#ifdef STASIS_SHORT_TESTS
constexpr std::int32_t kDataEntries = 800;
#else
constexpr std::int32_t kDataEntries = 8'000;
#endif
constexpr std::int32_t kNestedEvery = 40;    // data entries that hold a nested table
constexpr std::int32_t kNestedEntries = 10;  // so that nested stobs make up the rest of the total
constexpr std::int32_t kBlobEvery = 50;      // data entries fi % 50 == 7 hold a blob
constexpr std::int32_t kBlobPhase = 7;

// What an entry holds, as the host put it there.
struct Value {
    enum class Kind { word, bytes, blob, table };
    Kind kind = Kind::word;
    HostWord word = 0;  // a small integer, nil, true or false
    Bytes bytes;        // a byte string or a blob's bytes

    static Value table() {
        Value v;
        v.kind = Kind::table;
        return v;
    }
};

using TableModel = std::map<std::int32_t, Value>;

struct Model {
    TableModel data;
    std::map<std::int32_t, TableModel> nested;  // by the data entry that holds the table
};

class EndToEnd : public stasis::test::BoundHost {
protected:
    EndToEnd() { refhost::installStandardSizeClasses(); }

    // A value for an entry: byte strings of 0 to 299 bytes for half the seeds, small integers of
    // every frozen form, nil, true and false for the others.
    Value valueFor(std::uint32_t seed) const {
        Value v;
        switch (seed % 4) {
        case 0:
        case 1:
            v.kind = Value::Kind::bytes;
            v.bytes = pattern((seed * 37u) % 300u, seed);
            break;
        case 2: {
            // One-byte, two-byte and longer forms, positive and negative.
            const std::int32_t magnitudes[] = {36, 11'000, 1 << 30};
            const std::int32_t m = magnitudes[(seed / 4) % 3];
            v.word = tagged(static_cast<std::int32_t>(seed * 7919u % static_cast<std::uint32_t>(m)) - m / 2);
            break;
        }
        default: {
            const HostWord specials[] = {host.nil(), host.trueObject(), host.falseObject()};
            v.word = specials[seed % 3];
        }
        }
        return v;
    }

    static Value blobFor(std::uint32_t n, std::uint32_t seed) {
        Value v;
        v.kind = Value::Kind::blob;
        v.bytes = pattern(n, seed);
        return v;
    }

    // Blob lengths: empty, tiny, around a size class, several KiB and, for a few, beyond the 64 KiB
    // pieces of a file copy.
    static std::uint32_t blobLength(std::int32_t fi) {
        const std::uint32_t lengths[] = {0, 1, 99, 1000, 4100, 300, 17, 2500};
        if (fi % (kBlobEvery * 20) == kBlobPhase) return 70'000;
        return lengths[static_cast<std::uint32_t>(fi / kBlobEvery) % 8];
    }

    // Stores `v` at `fi` of `table` as the host does; blobs through the blob primitives, from a
    // byte object, from a file or, when empty, as a null blob.
    void put(Database &db, const TableBuilder &table, std::int32_t fi, const Value &v) {
        SCOPED_TRACE(testing::Message() << "storing entry " << fi);
        switch (v.kind) {
        case Value::Kind::table: FAIL() << "nested tables are put with putTable"; break;
        case Value::Kind::word: ASSERT_EQ(db.storeIn(table, fi, v.word), 0); break;
        case Value::Kind::bytes: ASSERT_EQ(db.storeBytesIn(table, fi, v.bytes), 0); break;
        case Value::Kind::blob: {
            HostWord answer = 0;
            if (v.bytes.empty()) {
                answer = db.call(table, STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB, tagged(fi));
            } else if ((fi / kBlobEvery) % 2 == 0) {
                const HostWord object = host.byteObject(static_cast<std::uint32_t>(v.bytes.size()));
                std::copy(v.bytes.begin(), v.bytes.end(), refhost::recordOf<std::uint8_t>(object));
                answer = db.call(table, STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(fi));
            } else {
                const std::string source = dir.file("blob_source");
                std::ofstream(source, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char *>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));
                stasis::test::OpenFile file(source);
                const HostWord handle = tagged(static_cast<std::int32_t>(file.handle()));
                answer = db.call(table, STASIS_PRIM_STOC_AT_FI_PUT_BLOB, handle, tagged(fi));
            }
            ASSERT_EQ(answer, host.trueObject()) << "code " << db.status().code;
            break;
        }
        }
    }

    void putTable(Database &db, const TableBuilder &table, const TableModel &model) {
        for (const auto &[fi, v] : model) {
            put(db, table, fi, v);
            if (HasFatalFailure()) return;
        }
    }

    // Every entry of `table` in use, committed, and holding what `model` says.
    void expectTable(Database &db, const TableBuilder &table, const TableModel &model) {
        EXPECT_EQ(table.headerRecord().posCount, static_cast<std::int32_t>(model.size()));
        for (const auto &[fi, v] : model) {
            SCOPED_TRACE(testing::Message() << "entry " << fi);
            const StasisStobBlock *block = fi2fb(refhost::recordOf<StasisStoc>(table.stoc()), fi);
            const std::uint8_t nestedFlag = v.kind == Value::Kind::table ? STASIS_STOB_F : 0;
            EXPECT_EQ(block->flags & (STASIS_STOB_V | STASIS_STOB_D | STASIS_STOB_F), STASIS_STOB_V | nestedFlag);
            switch (v.kind) {
            case Value::Kind::table: break;  // compared as a table of its own
            case Value::Kind::word: EXPECT_EQ(db.valueIn(table, fi), v.word); break;
            case Value::Kind::bytes: {
                Bytes read;
                EXPECT_EQ(db.bytesIn(table, fi, read), 0);
                EXPECT_TRUE(read == v.bytes) << "a byte string of " << v.bytes.size() << " bytes, read "
                                             << read.size();
                break;
            }
            case Value::Kind::blob: {
                const auto n = static_cast<std::uint32_t>(v.bytes.size());
                EXPECT_EQ(db.call(table, STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(fi)),
                          tagged(static_cast<std::int32_t>(n)));
                const HostWord object = host.byteObject(n);
                ASSERT_EQ(db.call(table, STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(fi)),
                          host.trueObject());
                const auto *body = refhost::recordOf<std::uint8_t>(object);
                EXPECT_TRUE(Bytes(body, body + n) == v.bytes) << "a blob of " << n << " bytes";
                break;
            }
            }
        }
    }

    // Opens the file at `file` afresh and compares everything with `model`.
    void expectFileHolds(const std::string &file, const Model &model) {
        stasis::test::OpenFile reading(file);
        Database loaded(host, reading.handle());
        const auto total = static_cast<std::int32_t>(model.data.size());
        ASSERT_EQ(loaded.load(), total);
        {
            SCOPED_TRACE("data table");
            expectTable(loaded, loaded.data(), model.data);
        }
        ASSERT_EQ(loaded.heldTables().size(), model.nested.size());
        for (const auto &[fi, nestedModel] : model.nested) {
            SCOPED_TRACE(testing::Message() << "nested table at data entry " << fi);
            const TableBuilder *nested = loaded.heldTable(fi);
            ASSERT_NE(nested, nullptr);
            expectTable(loaded, *nested, nestedModel);
        }
    }

    static std::uint64_t sizeOf(const std::string &file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    stasis::test::TempDir dir;
    std::string path = dir.file("e2e.db");
};

TEST_F(EndToEnd, StoreCommitChangeATenthCommitAndReadEverythingBack) {
    stasis::test::OpenFile file(path);
    Database db(host, file.handle());
    ASSERT_EQ(db.create(), 0);
    db.reserve(kDataEntries);

    // First round: every entry.
    Model model;
    for (std::int32_t fi = 1; fi <= kDataEntries; ++fi) {
        const auto seed = static_cast<std::uint32_t>(fi);
        if (fi % kNestedEvery == 0) {
            model.data[fi] = Value::table();
            TableModel &nested = model.nested[fi];
            for (std::int32_t n = 1; n <= kNestedEntries; ++n) nested[n] = valueFor(seed * 100 + static_cast<std::uint32_t>(n));
        } else if (fi % kBlobEvery == kBlobPhase) {
            model.data[fi] = blobFor(blobLength(fi), seed);
        } else {
            model.data[fi] = valueFor(seed);
        }
    }
    for (const auto &[fi, v] : model.data) {
        if (v.kind == Value::Kind::table) {
            db.holdTable(fi, kNestedEntries);
            putTable(db, *db.heldTable(fi), model.nested[fi]);
        } else
            put(db, db.data(), fi, v);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(kDataEntries + static_cast<std::int32_t>(model.nested.size()) * kNestedEntries, kDataEntries / 4 * 5)
        << "data stobs and nested stobs";
    ASSERT_EQ(db.commit(), 0);
    {
        SCOPED_TRACE("after the first commit");
        expectFileHolds(path, model);
    }

    // Second round: a tenth of the entries change.
    Model changed = model;
    std::uint32_t grown = 0, shrunk = 0, blobsReplaced = 0;
    const auto changeValue = [&](Value &v, std::int32_t fi, std::uint32_t seed) {
        if (v.kind == Value::Kind::bytes && !v.bytes.empty()) {
            // Half grow beyond their size class (a new record at the end), half shrink (in place).
            const bool grow = (fi / 20) % 2 == 0;
            v.bytes = pattern(grow ? static_cast<std::uint32_t>(v.bytes.size()) + 200 : static_cast<std::uint32_t>(v.bytes.size()) / 3, seed);
            ++(grow ? grown : shrunk);
        } else {
            v = valueFor(seed + 1);
        }
    };
    for (auto &[fi, v] : changed.data) {
        const auto seed = static_cast<std::uint32_t>(fi) + 500'000;
        if (v.kind == Value::Kind::blob && (fi / kBlobEvery) % 3 == 0) {
            const auto n = static_cast<std::uint32_t>(v.bytes.size());
            v = blobFor(n == 0 ? 10 : (fi / kBlobEvery) % 2 == 0 ? n * 2 : n / 2, seed);
            ++blobsReplaced;
        } else if (v.kind != Value::Kind::table && v.kind != Value::Kind::blob && fi % 10 == 3) {
            changeValue(v, fi, seed);
        }
    }
    for (auto &[fi, nested] : changed.nested) {
        const auto seed = static_cast<std::uint32_t>(fi) * 100 + 700'000;
        changeValue(nested[3], fi, seed + 3);
        // Every fourth nested table grows by two entries, which changes its image.
        if (fi % (kNestedEvery * 4) == 0)
            for (std::int32_t n = kNestedEntries + 1; n <= kNestedEntries + 2; ++n)
                nested[n] = valueFor(seed + static_cast<std::uint32_t>(n));
    }
    EXPECT_GT(grown, 0u);
    EXPECT_GT(shrunk, 0u);
    EXPECT_GT(blobsReplaced, 0u);

    for (const auto &[fi, v] : changed.data) {
        const Value &before = model.data[fi];
        if (v.kind == Value::Kind::table) {
            TableBuilder &nested = *db.heldTable(fi);
            const TableModel &now = changed.nested[fi];
            nested.setCounts(static_cast<std::int32_t>(now.size()), 0);
            for (const auto &[n, nv] : now) {
                const auto old = model.nested[fi].find(n);
                if (old != model.nested[fi].end() && old->second.kind == nv.kind && old->second.word == nv.word &&
                    old->second.bytes == nv.bytes)
                    continue;
                put(db, nested, n, nv);
                if (HasFatalFailure()) return;
            }
        } else if (v.kind != before.kind || v.word != before.word || v.bytes != before.bytes) {
            put(db, db.data(), fi, v);
            if (HasFatalFailure()) return;
        }
    }
    ASSERT_EQ(db.commit(), 0);
    {
        SCOPED_TRACE("after the second commit");
        expectFileHolds(path, changed);
    }

    // The compacted copy holds the committed state only, without the dead space of the records
    // that grew or were replaced.
    const std::string compactPath = dir.file("e2e_compact.db");
    stasis::test::OpenFile compact(compactPath);
    ASSERT_EQ(db.compress(compact.handle()), 0);
    EXPECT_LT(sizeOf(compactPath), sizeOf(path));
    {
        SCOPED_TRACE("in the compacted copy");
        expectFileHolds(compactPath, changed);
    }
}

}  // namespace
