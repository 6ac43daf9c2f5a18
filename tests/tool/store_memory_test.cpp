// The embedding API's memory: rewriting the same keys keeps the host heap as it was, blobs and
// byte strings leave no object behind in the heap, and a heap that cannot grow answers
// Code::outOfMemory (never an exception), after which the store carries on: a smaller put, a
// commit, a reopen and every value as it was put.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "library_under_test.h"
#include "stasis32v45/store.h"
#include "store_fixture.h"
#include "store_internals.h"
#include "temp_dir.h"

namespace {

using stasis::Status;
using stasis::Store;
using stasis::Value;
using stasis::test::Bytes;
using stasis::test::ok;

// A store on a Library whose heap grows to at most `heapBytes`.
template <std::size_t heapBytes>
class StoreWithHeap : public stasis::test::StoreFixture<heapBytes> {
protected:
    refhost::HostHeap &heap() { return stasis::Internals::host(this->library).heap(); }
};

using StoreMemory = StoreWithHeap<std::size_t{64} << 20>;
using SmallHeapStore = StoreWithHeap<std::size_t{8} << 20>;

TEST_F(StoreMemory, RewritingTheSameKeysKeepsTheHeapAsItWas) {
    Store db = make("rewrites.db");
    std::size_t afterRound1 = 0;
    for (int round = 1; round <= 50; ++round) {
        for (Store::Key key = 1; key <= 100; ++key)
            ASSERT_TRUE(ok(db.put(key, Value::bytes(stasis::test::pattern(100, key + round)))));
        if (round % 10 == 0) {
            ASSERT_TRUE(ok(db.commit()));
        }
        if (round == 1) afterRound1 = heap().bytesInUse();
    }
    EXPECT_EQ(heap().bytesInUse(), afterRound1);
    EXPECT_TRUE(stasis::Internals::host(library).storeChecks().empty());
    EXPECT_EQ(db.get(7).value(), Value::bytes(stasis::test::pattern(100, 57)));
}

// 80 blobs of 1 MiB through a heap of 64 MiB: each blob's object goes back once the library has
// its bytes, and so does each object a blob is read into.
TEST_F(StoreMemory, BlobsLeaveNoObjectBehind) {
    Store db = make("blobs.db");
    const std::size_t before = heap().bytesInUse();
    for (Store::Key key = 1; key <= 80; ++key)
        ASSERT_TRUE(ok(db.put(key, Value::blob(stasis::test::pattern(1u << 20, key))))) << key;
    ASSERT_TRUE(ok(db.commit()));
    for (Store::Key key = 1; key <= 80; key += 13) {
        auto got = db.get(key);
        ASSERT_TRUE(got) << got.status().message();
        EXPECT_EQ(got.value(), Value::blob(stasis::test::pattern(1u << 20, key)));
    }
    EXPECT_LT(heap().bytesInUse() - before, std::size_t{64} << 10) << "what is left is the table's pages";
}

TEST_F(SmallHeapStore, AHeapThatCannotGrowAnswersOutOfMemoryAndTheStoreCarriesOn) {
    Store db = make("small.db");
    const Bytes big = stasis::test::pattern(12u << 20, 5);
    std::vector<std::pair<Store::Key, Value>> values = {
        {1, Value::integer(-12)},
        {2, Value::bytes("kept")},
        {3, Value::table({Value::integer(1), Value::bytes("two"), Value::boolean(false)})},
        {4, Value::blob(stasis::test::pattern(3000, 4))},
    };
    for (const auto &[key, value] : values) ASSERT_TRUE(ok(db.put(key, value))) << key;
    ASSERT_TRUE(ok(db.commit()));

    // Each too large for the heap: a byte string, a blob, a key whose entries' pages do not fit.
    // Every one is a status, and leaves the entry (and the table) as it was.
    const struct {
        const char *what;
        Store::Key key;
        Value value;
    } refused[] = {
        {"a byte string", 2, Value::bytes(big)},
        {"a blob", 4, Value::blob(big)},
        {"a key far out", Store::kMaxEntries, Value::integer(1)},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        const Status s = db.put(r.key, r.value);
        EXPECT_EQ(s.code(), Status::Code::outOfMemory) << s.message();
        EXPECT_NE(s.message().find("out of memory"), std::string::npos) << s.message();
    }
    EXPECT_EQ(db.size(), 4u);
    EXPECT_EQ(db.get(2).value(), Value::bytes("kept"));
    EXPECT_EQ(db.get(4).value(), values[3].second);

    // The store goes on: a smaller put, a commit, a reopen, and every value as it was put.
    values.push_back({5, Value::bytes(stasis::test::pattern(1u << 20, 6))});
    values[0].second = Value::integer(12);
    ASSERT_TRUE(ok(db.put(5, values[4].second)));
    ASSERT_TRUE(ok(db.put(1, values[0].second)));
    ASSERT_TRUE(ok(db.commit()));
    ASSERT_TRUE(ok(db.reopen()));
    for (const auto &[key, value] : values) {
        auto got = db.get(key);
        ASSERT_TRUE(got) << key << ": " << got.status().message();
        EXPECT_EQ(got.value(), value) << key;
    }
}

// A 20,000-item inventory compressed in a heap of 8 MiB: what the compress needs of the heap is
// the target's buffer, beside the tables.
TEST_F(SmallHeapStore, CompressOfAnInventoryFitsASmallHeap) {
    Store db = make("inventory.db");
    for (Store::Key key = 1; key <= 20000; ++key)
        ASSERT_TRUE(ok(db.put(key, Value::bytes("item " + std::to_string(key))))) << key;
    ASSERT_TRUE(ok(db.commit()));
    auto compressed = db.compressTo(temp.file("inventory-small.db"));
    ASSERT_TRUE(compressed) << compressed.status().message();
    Store small = std::move(compressed).value();
    for (Store::Key key = 1; key <= 20000; key += 999) {
        EXPECT_EQ(small.get(key).value(), Value::bytes("item " + std::to_string(key)));
        EXPECT_EQ(db.get(key).value(), Value::bytes("item " + std::to_string(key)));
    }
}

}  // namespace
