// stasis::Store: removing entries and walking the keys across commit, reopen and compress, the
// refusals of remove followed by the store carrying on, and blobs longer than a Value holds read
// back in pieces and into a file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "library_under_test.h"
#include "stasis32v45/store.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

using stasis::Status;
using stasis::Store;
using stasis::Value;
using stasis::test::Bytes;
using stasis::test::ok;

using StoreRemoveTest = stasis::test::StoreFixture<>;

std::vector<Store::Key> keysOf(Store &db) {
    std::vector<Store::Key> keys;
    EXPECT_TRUE(ok(db.keys([&](Store::Key key) {
        keys.push_back(key);
        return true;
    })));
    return keys;
}

// Every key of `values` reads back its value; every key of `gone` answers notFound.
void expectContent(Store &db, const std::vector<std::pair<Store::Key, Value>> &values,
                   const std::vector<Store::Key> &gone, const char *when) {
    for (const auto &[key, value] : values) {
        auto got = db.get(key);
        ASSERT_TRUE(got) << when << ", key " << key << ": " << got.status().message();
        EXPECT_EQ(got.value(), value) << when << ", key " << key;
    }
    for (Store::Key key : gone) EXPECT_EQ(db.get(key).status().code(), Status::Code::notFound) << when << ", key " << key;
    std::vector<Store::Key> kept;
    for (const auto &entry : values) kept.push_back(entry.first);
    EXPECT_EQ(keysOf(db), kept) << when;
}

TEST_F(StoreRemoveTest, RemovedEntriesStayGoneAcrossCommitReopenAndCompress) {
    Store db = make("remove.db");
    const std::vector<std::pair<Store::Key, Value>> all = {
        {1, Value::integer(1)},
        {2, Value::bytes("two")},
        {3, Value::table({Value::integer(3), Value::bytes("three")})},
        {4, Value::blob(stasis::test::pattern(3000, 4))},
        {5, Value::nil()},
        {6, Value::boolean(true)},
        {7, Value::integer(7)},
        {8, Value::bytes(stasis::test::pattern(700, 8))},
    };
    for (const auto &[key, value] : all) ASSERT_TRUE(ok(db.put(key, value)));
    ASSERT_TRUE(ok(db.commit()));

    // A remove not committed is undone by a reopen, as a put is.
    ASSERT_TRUE(ok(db.remove(2)));
    EXPECT_EQ(db.get(2).status().code(), Status::Code::notFound);
    EXPECT_TRUE(db.hasUncommitted());
    ASSERT_TRUE(ok(db.reopen()));
    expectContent(db, all, {}, "after a reopen without commit");

    // Every kind removed: a byte string, a held table, a blob, nil, and the last two entries.
    const std::vector<Store::Key> removed = {2, 3, 4, 5, 7, 8};
    for (Store::Key key : removed) ASSERT_TRUE(ok(db.remove(key))) << key;
    const std::vector<std::pair<Store::Key, Value>> kept = {all[0], all[5]};
    expectContent(db, kept, removed, "before the commit");
    ASSERT_TRUE(ok(db.commit()));
    expectContent(db, kept, removed, "after the commit");
    ASSERT_TRUE(ok(db.reopen()));
    expectContent(db, kept, removed, "after a reopen");
    EXPECT_EQ(db.size(), 8u);

    // A removed entry takes a value again.
    ASSERT_TRUE(ok(db.put(3, Value::bytes("back"))));
    ASSERT_TRUE(ok(db.put(4, Value::blob(stasis::test::pattern(100, 5)))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    const std::vector<std::pair<Store::Key, Value>> back = {all[0], {3, Value::bytes("back")},
                                                            {4, Value::blob(stasis::test::pattern(100, 5))}, all[5]};
    expectContent(db, back, {2, 5, 7, 8}, "after putting 3 and 4 again");

    // The compacted copy holds no entry past the last kept one: 7 and 8 are not in its table.
    auto compacted = db.compressTo(temp.file("compact.db"));
    ASSERT_TRUE(compacted) << compacted.status().message();
    Store small = std::move(compacted).value();
    EXPECT_EQ(small.size(), 6u);
    expectContent(small, back, {2, 5, 7, 8}, "in the compacted copy");
    ASSERT_TRUE(ok(small.reopen()));
    expectContent(small, back, {2, 5, 7, 8}, "in the compacted copy reopened");
    // The source is as it was.
    EXPECT_EQ(db.size(), 8u);
    expectContent(db, back, {2, 5, 7, 8}, "in the source after the compress");
    // The copy goes on like any store.
    ASSERT_TRUE(ok(small.put(8, Value::integer(88))));
    ASSERT_TRUE(ok(small.remove(1)));
    ASSERT_TRUE(ok(small.commit()));
    ASSERT_TRUE(ok(small.reopen()));
    // 7, past the copy's table, was reserved by the put of 8 and holds nil, as any skipped entry.
    expectContent(small, {back[1], back[2], back[3], {7, Value::nil()}, {8, Value::integer(88)}}, {1, 2, 5},
                  "the copy changed");
}

TEST_F(StoreRemoveTest, RefusedRemovesChangeNothingAndTheStoreCarriesOn) {
    Store db = make("refusals.db");
    ASSERT_TRUE(ok(db.put(1, Value::integer(1))));
    ASSERT_TRUE(ok(db.put(2, Value::bytes("two"))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.remove(2)));
    ASSERT_TRUE(ok(db.put(5, Value::integer(5))));  // 3 and 4 reserved, never stored
    struct Case {
        const char *name;
        Store::Key key;
        Status::Code code;
    };
    const Case cases[] = {
        {"key 0", 0, Status::Code::badArgument},
        {"key past the limit", Store::kMaxEntries + 1, Status::Code::badArgument},
        {"key past the table", 6, Status::Code::notFound},
        {"key reserved, never stored", 3, Status::Code::notFound},
        {"key removed already", 2, Status::Code::notFound},
    };
    for (const Case &c : cases) {
        const Status s = db.remove(c.key);
        EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.message();
        EXPECT_NE(s.message(), "ok") << c.name;
    }
    EXPECT_EQ(db.size(), 5u);
    ASSERT_TRUE(ok(db.put(6, Value::bytes("six"))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    // The reserved entries hold nil once committed; 2 stays removed.
    expectContent(db, {{1, Value::integer(1)}, {3, Value::nil()}, {4, Value::nil()}, {5, Value::integer(5)},
                       {6, Value::bytes("six")}},
                  {2, 7}, "after the refusals");
    // A read-only store removes nothing, and walks and reads as the writer left the file.
    ASSERT_TRUE(ok(db.close()));
    auto reader = Store::openReadOnly(library, temp.file("refusals.db"));
    ASSERT_TRUE(reader) << reader.status().message();
    EXPECT_EQ(reader.value().remove(1).code(), Status::Code::readOnly);
    expectContent(reader.value(), {{1, Value::integer(1)}, {3, Value::nil()}, {4, Value::nil()},
                                   {5, Value::integer(5)}, {6, Value::bytes("six")}},
                  {2, 7}, "read-only");
    Store closed = make("closed.db");
    ASSERT_TRUE(ok(closed.close()));
    EXPECT_EQ(closed.remove(1).code(), Status::Code::closed);
    EXPECT_EQ(closed.keys([](Store::Key) { return true; }).code(), Status::Code::closed);
}

TEST_F(StoreRemoveTest, KeysWalksInOrderAndStopsWhenAsked) {
    Store db = make("keys.db");
    EXPECT_TRUE(keysOf(db).empty());
    for (Store::Key key : {9u, 3u, 1000u, 4u}) ASSERT_TRUE(ok(db.put(key, Value::integer(key))));
    // Before the commit the walk sees the puts, and not the entries the growth skipped.
    EXPECT_EQ(keysOf(db), (std::vector<Store::Key>{3, 4, 9, 1000}));
    std::vector<Store::Key> firstTwo;
    ASSERT_TRUE(ok(db.keys([&](Store::Key key) {
        firstTwo.push_back(key);
        return firstTwo.size() < 2;
    })));
    EXPECT_EQ(firstTwo, (std::vector<Store::Key>{3, 4}));
    for (Store::Key key = 1; key <= 1000; ++key) {
        if (key == 3 || key == 4 || key == 9 || key == 1000) continue;
        ASSERT_TRUE(ok(db.put(key, Value::nil())));
    }
    for (Store::Key key = 2; key <= 1000; key += 2) {
        ASSERT_TRUE(ok(db.remove(key)));
    }
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    std::vector<Store::Key> odd;
    for (Store::Key key = 1; key <= 1000; key += 2) odd.push_back(key);
    EXPECT_EQ(keysOf(db), odd);
}

// A blob a few bytes longer than a Value holds: a sparse file of zeros with a byte set at each
// place worth checking (the first and last byte, both sides of a piece's end and of the limit).
class SparseBlob {
public:
    static constexpr std::uint64_t kLength = std::uint64_t{Store::kMaxValueBytes} + 3;

    void write(const std::string &path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLength)), 0);
        for (std::uint64_t at : kMarks) {
            const std::uint8_t byte = markAt(at);
            ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
        }
        ::close(fd);
    }

    // Checks the next piece of a read that runs from the blob's first byte on.
    void expectNext(std::span<const std::uint8_t> piece) {
        ASSERT_LE(done_ + piece.size(), kLength);
        Bytes copy(piece.begin(), piece.end());
        for (std::uint64_t at : kMarks) {
            if (at < done_ || at >= done_ + piece.size()) continue;
            EXPECT_EQ(copy[static_cast<std::size_t>(at - done_)], markAt(at)) << "byte " << at;
            copy[static_cast<std::size_t>(at - done_)] = 0;
        }
        if (zeros_.size() < copy.size()) zeros_.resize(copy.size());
        EXPECT_EQ(std::memcmp(copy.data(), zeros_.data(), copy.size()), 0) << "a byte from " << done_ << " on";
        done_ += piece.size();
    }
    // Checks that the read came to the blob's end.
    void expectWhole() {
        EXPECT_EQ(done_, kLength);
        done_ = 0;
    }

private:
    static constexpr std::uint64_t kMarks[] = {0, Store::kBlobPieceBytes - 1, Store::kBlobPieceBytes,
                                               Store::kMaxValueBytes - 1, Store::kMaxValueBytes, kLength - 1};
    static std::uint8_t markAt(std::uint64_t at) { return static_cast<std::uint8_t>(at % 251 + 1); }

    std::uint64_t done_ = 0;
    Bytes zeros_;
};

TEST_F(StoreRemoveTest, ABlobLongerThanAValueHoldsIsReadInPiecesAndIntoAFile) {
    Store db = make("large.db");
    SparseBlob blob;
    blob.write(temp.file("large.bin"));
    ASSERT_TRUE(ok(db.put(1, Value::blobFromFile(temp.file("large.bin")))));
    ASSERT_TRUE(ok(db.put(2, Value::bytes("not a blob"))));
    ASSERT_TRUE(ok(db.commit()));
    std::filesystem::remove(temp.file("large.bin"));

    for (int round = 0; round < 2; ++round) {
        const std::string when = round == 0 ? "after the commit" : "after a reopen";
        EXPECT_EQ(db.get(1).status().code(), Status::Code::tooLarge) << when;
        auto size = db.blobSize(1);
        ASSERT_TRUE(size) << when << ": " << size.status().message();
        EXPECT_EQ(size.value(), SparseBlob::kLength) << when;

        std::size_t largestPiece = 0;
        ASSERT_TRUE(ok(db.readBlob(1, [&](std::span<const std::uint8_t> piece) {
            largestPiece = std::max(largestPiece, piece.size());
            blob.expectNext(piece);
            return Status::ok();
        }))) << when;
        blob.expectWhole();
        EXPECT_LE(largestPiece, Store::kBlobPieceBytes) << when;

        // The copy, read back in pieces of its own size.
        const std::string copy = temp.file("copy-" + std::to_string(round) + ".bin");
        ASSERT_TRUE(ok(db.blobToFile(1, copy))) << when;
        const int fd = ::open(copy.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Bytes piece(3 << 20);
        for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;)
            blob.expectNext(std::span(piece.data(), static_cast<std::size_t>(got)));
        ::close(fd);
        blob.expectWhole();
        std::filesystem::remove(copy);
        EXPECT_EQ(db.get(2).value(), Value::bytes("not a blob")) << when;
        ASSERT_TRUE(ok(db.reopen()));
    }
}

TEST_F(StoreRemoveTest, BlobReadsRefuseWhatIsNoBlobAndTheStoreCarriesOn) {
    Store db = make("blobs.db");
    ASSERT_TRUE(ok(db.put(1, Value::blob(stasis::test::pattern(5000, 1)))));
    ASSERT_TRUE(ok(db.put(2, Value::bytes("text"))));
    ASSERT_TRUE(ok(db.put(3, Value::table({Value::integer(1)}))));
    ASSERT_TRUE(ok(db.put(4, Value::blob({}))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.remove(4)));
    struct Case {
        const char *name;
        Store::Key key;
        Status::Code code;
    };
    const Case cases[] = {
        {"a byte string", 2, Status::Code::badArgument},
        {"a held table", 3, Status::Code::badArgument},
        {"a removed blob", 4, Status::Code::notFound},
        {"no entry", 9, Status::Code::notFound},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(db.blobSize(c.key).status().code(), c.code) << c.name;
        const std::string target = temp.file(std::string("out-") + std::to_string(c.key));
        EXPECT_EQ(db.blobToFile(c.key, target).code(), c.code) << c.name;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
    // A target that cannot be created, and a sink that fails: the read stops with its status.
    EXPECT_EQ(db.blobToFile(1, temp.file("no-such-folder/out")).code(), Status::Code::io);
    int pieces = 0;
    EXPECT_EQ(db.readBlob(1, [&](std::span<const std::uint8_t>) {
                    ++pieces;
                    return Status::error(Status::Code::io, "the sink is full");
                }).code(),
              Status::Code::io);
    EXPECT_EQ(pieces, 1);
    // An empty blob is read as no piece at all.
    ASSERT_TRUE(ok(db.put(5, Value::blob({}))));
    EXPECT_TRUE(ok(db.readBlob(5, [](std::span<const std::uint8_t>) { return Status::error(Status::Code::io, "none"); })));
    ASSERT_TRUE(ok(db.blobToFile(1, temp.file("one.bin"))));
    EXPECT_TRUE(stasis::test::readWholeFile(temp.file("one.bin")) == stasis::test::pattern(5000, 1));
    ASSERT_TRUE(ok(db.put(2, Value::bytes("after"))));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    EXPECT_EQ(db.get(1).value(), Value::blob(stasis::test::pattern(5000, 1)));
    EXPECT_EQ(db.get(2).value(), Value::bytes("after"));
    EXPECT_EQ(db.get(4).status().code(), Status::Code::notFound);
    EXPECT_EQ(db.get(5).value(), Value::blob({}));
}

}  // namespace
