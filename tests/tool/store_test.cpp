// stasis::Store, the embedding API: every kind of value through put and get, across commit,
// close and reopen; growth; kind changes; compress into a new store that leaves the source valid;
// and the refusals, each followed by the store carrying on; a Library that cannot load the
// shipped library, and the next one that can.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "library_under_test.h"
#include "refhost/imports.h"
#include "stasis32v45/store.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

using stasis::Status;
using stasis::Store;
using stasis::Value;
using stasis::test::Bytes;
using stasis::test::ok;

using StoreTest = stasis::test::StoreFixture<>;

// One value of every kind, with the keys they are stored at.
std::vector<std::pair<Store::Key, Value>> everyKind(const std::string &blobPath) {
    const Bytes blob = stasis::test::pattern(3000, 7);
    stasis::test::writeWholeFile(blobPath, stasis::test::pattern(10000, 9));
    return {
        {1, Value::integer(42)},
        {2, Value::integer(Value::kMinInteger)},
        {3, Value::integer(Value::kMaxInteger)},
        {4, Value::nil()},
        {5, Value::boolean(true)},
        {6, Value::boolean(false)},
        {7, Value::bytes("hello")},
        {8, Value::bytes("")},
        {9, Value::bytes(stasis::test::pattern(5000, 3))},
        {10, Value::table({Value::integer(1), Value::bytes("two"), Value::nil(), Value::boolean(true)})},
        {11, Value::blob(blob)},
        {12, Value::blobFromFile(blobPath)},
        {300, Value::integer(-7)},  // grows the table past the entries above
    };
}

// What get() answers for a value put: a blob from a file comes back as a blob of its bytes.
Value expected(const Value &put) {
    if (put.kind() == Value::Kind::blobFile) return Value::blob(stasis::test::readWholeFile(put.path()));
    return put;
}

TEST_F(StoreTest, EveryKindSurvivesCommitCloseAndReopen) {
    Store db = make("kinds.db");
    const auto values = everyKind(temp.file("blob.bin"));
    for (const auto &[key, value] : values) ASSERT_TRUE(ok(db.put(key, value)) << key);
    // Read back before the commit: the values are written though not committed.
    for (const auto &[key, value] : values) {
        auto got = db.get(key);
        ASSERT_TRUE(got) << key << ": " << got.status().message();
        EXPECT_EQ(got.value(), expected(value)) << key;
    }
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.close()));
    EXPECT_EQ(db.get(1).status().code(), Status::Code::closed);
    ASSERT_TRUE(ok(db.reopen()) << "reopen");
    EXPECT_EQ(db.size(), 300u);
    for (const auto &[key, value] : values) {
        auto got = db.get(key);
        ASSERT_TRUE(got) << key << ": " << got.status().message();
        EXPECT_EQ(got.value(), expected(value)) << key;
    }
    // The entries the growth skipped hold nil.
    EXPECT_EQ(db.get(13).value(), Value::nil());
    EXPECT_EQ(db.get(299).value(), Value::nil());
    EXPECT_EQ(db.get(301).status().code(), Status::Code::notFound);
}

TEST_F(StoreTest, EntriesChangeKindAcrossCommits) {
    Store db = make("kinds.db");
    ASSERT_TRUE(ok(db.put(1, Value::blob(stasis::test::pattern(100)))));
    ASSERT_TRUE(ok(db.put(2, Value::table({Value::integer(5)}))));
    ASSERT_TRUE(ok(db.put(3, Value::integer(3))));
    ASSERT_TRUE(ok(db.put(4, Value::table({Value::integer(1), Value::integer(2), Value::integer(3)}))));
    ASSERT_TRUE(ok(db.commit()));
    // Every kind into another, and a held table replaced by a shorter one.
    const std::vector<std::pair<Store::Key, Value>> changed = {
        {1, Value::integer(11)},
        {2, Value::bytes("was a table")},
        {3, Value::table({Value::bytes("was an integer")})},
        {4, Value::table({Value::integer(9)})},
    };
    for (const auto &[key, value] : changed) ASSERT_TRUE(ok(db.put(key, value)) << key);
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.put(3, Value::blob(stasis::test::pattern(50, 2)))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(1).value(), Value::integer(11));
    EXPECT_EQ(db.get(2).value(), Value::bytes("was a table"));
    EXPECT_EQ(db.get(3).value(), Value::blob(stasis::test::pattern(50, 2)));
    EXPECT_EQ(db.get(4).value(), Value::table({Value::integer(9), Value::nil(), Value::nil()}));
}

TEST_F(StoreTest, ValuesNotCommittedAreGoneAfterReopen) {
    Store db = make("lost.db");
    ASSERT_TRUE(ok(db.put(1, Value::integer(1))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.put(1, Value::integer(2))));
    ASSERT_TRUE(ok(db.put(2, Value::bytes("never committed"))));
    EXPECT_TRUE(db.hasUncommitted());
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(1).value(), Value::integer(1));
    EXPECT_EQ(db.get(2).status().code(), Status::Code::notFound);
}

TEST_F(StoreTest, CompressAnswersANewStoreAndLeavesTheSourceValid) {
    Store db = make("source.db");
    for (Store::Key key = 1; key <= 200; ++key)
        ASSERT_TRUE(ok(db.put(key, Value::bytes(std::string(key % 40, 'a')))));
    ASSERT_TRUE(ok(db.put(201, Value::table({Value::integer(1), Value::integer(2)}))));
    ASSERT_TRUE(ok(db.put(202, Value::blob(stasis::test::pattern(2000)))));
    ASSERT_TRUE(ok(db.commit()));
    // Rewrite every value twice so that the file carries dead records.
    for (int round = 0; round < 2; ++round) {
        for (Store::Key key = 1; key <= 200; ++key)
            ASSERT_TRUE(ok(db.put(key, Value::bytes(std::string(key % 40 + 40 * (round + 1), 'b')))));
        ASSERT_TRUE(ok(db.commit()));
    }
    ASSERT_TRUE(ok(db.put(1, Value::integer(1))));
    EXPECT_EQ(db.compressTo(temp.file("refused.db")).status().code(), Status::Code::uncommitted);
    ASSERT_TRUE(ok(db.commit()));

    stasis::CompressReport report;
    auto compacted = db.compressTo(temp.file("compact.db"), &report);
    ASSERT_TRUE(compacted) << compacted.status().message();
    Store small = std::move(compacted).value();
    EXPECT_LT(report.bytesAfter, report.bytesBefore);
    EXPECT_EQ(report.bytesAfter, small.fileBytes());
    EXPECT_EQ(report.blockCounts[0] + report.blockCounts[1] + report.blockCounts[2] + report.blockCounts[3],
              203u);  // 200 strings, the blob, the held table's 2 entries; images are built anew
    for (Store::Key key = 1; key <= 202; ++key) ASSERT_EQ(small.get(key).value(), db.get(key).value()) << key;
    // The source goes on: a put and a commit, and the compacted copy is untouched by them.
    ASSERT_TRUE(ok(db.put(5, Value::bytes("after the compress"))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(5).value(), Value::bytes("after the compress"));
    ASSERT_TRUE(ok(small.reopen()));
    EXPECT_EQ(small.get(5).value(), Value::bytes(std::string(5 + 80, 'b')));
}

TEST_F(StoreTest, RefusalsSayWhyAndTheStoreCarriesOn) {
    Store db = make("refusals.db");
    ASSERT_TRUE(ok(db.put(1, Value::integer(1))));
    ASSERT_TRUE(ok(db.commit()));
    struct Case {
        const char *name;
        Store::Key key;
        Value value;
        Status::Code code;
    };
    const Case cases[] = {
        {"key 0", 0, Value::integer(1), Status::Code::badArgument},
        {"key past the limit", Store::kMaxEntries + 1, Value::integer(1), Status::Code::badArgument},
        {"integer too large", 2, Value::integer(Value::kMaxInteger + 1), Status::Code::badArgument},
        {"integer too small", 2, Value::integer(Value::kMinInteger - 1), Status::Code::badArgument},
        {"table in a table", 2, Value::table({Value::table({})}), Status::Code::badArgument},
        {"blob from a missing file", 2, Value::blobFromFile(temp.file("missing")), Status::Code::io},
        {"byte string too long", 2, Value::bytes(Bytes(Store::kMaxValueBytes + 1)), Status::Code::tooLarge},
    };
    for (const Case &c : cases) {
        const Status s = db.put(c.key, c.value);
        EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.message();
        EXPECT_NE(s.message(), "ok") << c.name;
    }
    EXPECT_EQ(db.get(0).status().code(), Status::Code::notFound);
    ASSERT_TRUE(ok(db.put(2, Value::integer(2))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(1).value(), Value::integer(1));
    EXPECT_EQ(db.get(2).value(), Value::integer(2));
}

TEST_F(StoreTest, OpeningWhatIsNoDatabase) {
    stasis::test::writeWholeFile(temp.file("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o'});
    stasis::test::writeWholeFile(temp.file("empty"), Bytes{});
    struct Case {
        std::string path;
        Status::Code code;
    };
    const Case cases[] = {
        {temp.file("missing.db"), Status::Code::io},
        {temp.file("text.txt"), Status::Code::damaged},
        {temp.file("empty"), Status::Code::damaged},
        {temp.path().string(), Status::Code::io},  // a folder
    };
    for (const Case &c : cases) {
        auto opened = Store::open(library, c.path);
        EXPECT_EQ(opened.status().code(), c.code) << c.path << ": " << opened.status().message();
    }
    make("exists.db");
    auto again = Store::create(library, temp.file("exists.db"));
    EXPECT_EQ(again.status().code(), Status::Code::io) << again.status().message();
    EXPECT_TRUE(Store::create(library, temp.file("exists.db"), true));
}

TEST_F(StoreTest, AFileNearFourGiBRefusesWhatWouldPassItAndCarriesOn) {
    const std::string path = temp.file("big.db");
    {
        Store db = make("big.db");
        ASSERT_TRUE(ok(db.put(1, Value::bytes("small"))));
        ASSERT_TRUE(ok(db.commit()));
    }
    // A sparse tail brings the file within a few KiB of the last position.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(Store::kMaxFileBytes - 4096)), 0);
    auto opened = Store::open(library, path);
    ASSERT_TRUE(opened) << opened.status().message();
    Store db = std::move(opened).value();
    const Status refused = db.put(2, Value::bytes(Bytes(100000)));
    EXPECT_EQ(refused.code(), Status::Code::fileFull) << refused.message();
    EXPECT_EQ(db.put(3, Value::blob(Bytes(10000))).code(), Status::Code::fileFull);
    EXPECT_EQ(db.get(1).value(), Value::bytes("small"));
    ASSERT_TRUE(ok(db.put(2, Value::integer(2))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(1).value(), Value::bytes("small"));
    EXPECT_EQ(db.get(2).value(), Value::integer(2));
}

// $STASIS_LIBRARY set for one scope, and put back as it was.
class LibraryPathOverride {
public:
    explicit LibraryPathOverride(const std::string &path) {
        if (const char *old = std::getenv("STASIS_LIBRARY")) saved_ = old;
        ::setenv("STASIS_LIBRARY", path.c_str(), 1);
    }
    ~LibraryPathOverride() {
        if (saved_) ::setenv("STASIS_LIBRARY", saved_->c_str(), 1);
        else ::unsetenv("STASIS_LIBRARY");
    }
    LibraryPathOverride(const LibraryPathOverride &) = delete;
    LibraryPathOverride &operator=(const LibraryPathOverride &) = delete;

private:
    std::optional<std::string> saved_;
};

// A process that has not loaded the shipped library: a Library loads it itself. One that cannot
// says why in its status, and create and open with it answer that status and touch no file; the
// next Library, which finds the library, binds it and a store works through it.
TEST(LibraryTest, ALibraryThatCannotLoadTheLibraryIsAStatusAndTheNextOneLoadsIt) {
    stasis::test::TempDir temp;
    refhost::unloadLibrary();
    const std::string missing = temp.file("no-such-library.so");
    const std::string path = temp.file("app.db");
    {
        LibraryPathOverride override(missing);
        stasis::Library broken;
        EXPECT_EQ(broken.status().code(), Status::Code::noLibrary);
        EXPECT_NE(broken.status().message().find("cannot load the library " + missing), std::string::npos)
            << broken.status().message();
        EXPECT_EQ(broken.libraryFile(), "");
        auto created = Store::create(broken, path);
        EXPECT_EQ(created.status().code(), Status::Code::noLibrary);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(Store::open(broken, path).status().code(), Status::Code::noLibrary);
    }
    {
        stasis::Library library{std::size_t{128} << 20};
        ASSERT_TRUE(ok(library.status()));
        EXPECT_NE(library.libraryFile().find("libstasis32v45"), std::string::npos) << library.libraryFile();
        auto created = Store::create(library, path);
        ASSERT_TRUE(created) << created.status().message();
        Store db = std::move(created).value();
        ASSERT_TRUE(ok(db.put(1, Value::bytes("after a failed load"))));
        ASSERT_TRUE(ok(db.put(2, Value::integer(2))));
        ASSERT_TRUE(ok(db.commit()));
        ASSERT_TRUE(ok(db.reopen()));
        EXPECT_EQ(db.get(1).value(), Value::bytes("after a failed load"));
        EXPECT_EQ(db.get(2).value(), Value::integer(2));
    }
    stasis::test::releaseLibrary();
}

// A store moved from answers `closed` and holds no file; the store it moved into carries on.
TEST_F(StoreTest, AStoreMovedFromIsClosed) {
    Store db = make("moved.db");
    ASSERT_TRUE(ok(db.put(1, Value::integer(7))));
    Store moved = std::move(db);
    EXPECT_FALSE(db.isOpen());  // NOLINT(bugprone-use-after-move): what a moved-from store answers
    EXPECT_EQ(db.path(), "");
    EXPECT_EQ(db.put(1, Value::nil()).code(), Status::Code::closed);
    EXPECT_EQ(db.get(1).status().code(), Status::Code::closed);
    ASSERT_TRUE(ok(moved.commit()));
    ASSERT_TRUE(ok(moved.reopen()));
    EXPECT_EQ(moved.get(1).value(), Value::integer(7));
}

}  // namespace
