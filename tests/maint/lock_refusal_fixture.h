// A shared database (mode M) whose entries take locks: entries 1..3 committed, the entries that
// take a lock with the byte another handle will hold, and the check of what a reopen reads.
// Shared by the case that goes through the shipped binary (lock_refusal_test.cpp) and the one
// that needs the library's objects (lock_refusal_objects_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace stasis::test {

class LockRefusal : public BoundHost {
protected:
    using Database = refhost::Database;

    static constexpr std::uint64_t kAppendLockByte = STASIS_APPEND_LOCK_BYTE;
    static constexpr std::int32_t kBlobEntry = 3;
    static constexpr std::uint32_t kBlobBytes = 40;

    // What the host sees from a call: the status code when the primitive failed, else its untagged
    // answer (a status, or 1/0 for true and false where that is the answer).
    static std::int32_t seen(Database &db, HostWord answer, const refhost::RefHost &host) {
        if (answer == db.context()) return db.status().code;
        if (answer == host.trueObject() || answer == host.falseObject()) return 0;
        return refhost::untagged(answer);
    }

    struct Entry {
        const char *name;
        // Puts the database where the entry takes a lock, and names the byte it takes first that
        // another handle will hold.
        std::function<std::uint64_t(Database &)> prepare;
        // The call, as the host makes it; what the host sees.
        std::function<std::int32_t(Database &)> call;
        bool storesBlob;
    };

    LockRefusal() { refhost::installStandardSizeClasses(); }

    // Entries 1..3 committed with 10, 20, 30, entry 2 twice (its new member then names a record;
    // in a shared database a store appends first and rewrites in place from its second store on).
    void committedDatabase(Database &db) {
        ASSERT_EQ(db.create(), 0);
        db.reserve(3);
        for (std::int32_t fi = 1; fi <= 3; ++fi) ASSERT_EQ(db.store(fi, refhost::tagged(fi * 10)), 0);
        ASSERT_EQ(db.commit(), 0);
        ASSERT_EQ(db.store(2, refhost::tagged(20)), 0);
        ASSERT_EQ(db.commit(), 0);
    }

    std::vector<Entry> entries() {
        const auto appendLock = [](Database &) { return kAppendLockByte; };
        const auto newStob = [](Database &db) {
            db.reserve(4);
            EXPECT_EQ(db.store(4, refhost::tagged(40)), 0);
            return kAppendLockByte;
        };
        const auto stocOf = [](Database &db) { return refhost::recordOf<StasisStoc>(db.data().stoc()); };
        return {
            {"271 appending a value record", appendLock,
             [](Database &db) { return db.store(1, refhost::tagged(0x7FFFFFF)); }, false},
            // A shared database's first store into an entry since its commit appends; the
            // second rewrites the record the first one appended.
            {"271 rewriting a value record in place",
             [stocOf](Database &db) {
                 EXPECT_EQ(db.store(2, refhost::tagged(22)), 0);
                 return fi2fb(stocOf(db), 2)->valPosNew;
             },
             [](Database &db) { return db.store(2, refhost::tagged(21)); }, false},
            {"272 appending the record of a new stob", newStob,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_STOC_FREEZE, refhost::tagged(-1)), host); }, false},
            {"275 appending the record of a new stob", newStob,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_SAVE, refhost::tagged(3)), host); }, false},
            {"FreezeStob appending a record", newStob,
             [stocOf](Database &db) { return FreezeStob(stocOf(db), fi2fb(stocOf(db), 4)); }, false},
            {"commit appending the record of a new stob", newStob, [](Database &db) { return db.commit(); }, false},
            {"275 saving",
             [](Database &db) {
                 EXPECT_EQ(db.store(1, refhost::tagged(0x7FFFFFF)), 0);
                 return std::uint64_t{STASIS_SAVE_LOCK_BYTE};
             },
             [this](Database &db) {
                 return seen(db, db.call(db.root(), STASIS_PRIM_SAVE, refhost::tagged(STASIS_SAVE_TWO_PASS)), host);
             },
             false},
            {"278 storing a blob from a file", appendLock,
             [this](Database &db) {
                 return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_BLOB, refhost::tagged(static_cast<std::int32_t>(blobSource->handle())),
                                         refhost::tagged(kBlobEntry)),
                             host);
             },
             true},
            {"282 storing an empty blob", appendLock,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB, refhost::tagged(kBlobEntry)), host); },
             true},
            {"284 storing a blob from a byte object", appendLock,
             [this](Database &db) {
                 return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, host.byteObject(kBlobBytes), refhost::tagged(kBlobEntry)),
                             host);
             },
             true},
        };
    }

    // Reopens the file and checks entries 1..3 (and 4 when in use) against what was answered 0.
    void expectOnReopen(bool blobStored, std::int32_t entries) {
        OpenFile reading(path);
        Database loaded(host, reading.handle(), STASIS_MODE_M);
        ASSERT_EQ(loaded.load(), entries);
        const HostWord first = loaded.value(1);
        EXPECT_TRUE(first == refhost::tagged(10) || first == refhost::tagged(0x7FFFFFF)) << first;
        const HostWord second = loaded.value(2);
        EXPECT_TRUE(second == refhost::tagged(20) || second == refhost::tagged(21)) << second;
        if (blobStored) {
            const HostWord size = loaded.call(loaded.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, refhost::tagged(kBlobEntry));
            EXPECT_TRUE(size == refhost::tagged(0) || size == refhost::tagged(kBlobBytes)) << size;
        } else {
            EXPECT_EQ(loaded.value(3), refhost::tagged(30));
        }
        if (entries == 4) {
            EXPECT_EQ(loaded.value(4), refhost::tagged(40));
        }
    }

    TempDir dir;
    std::string path = dir.file("shared.db");
    std::unique_ptr<OpenFile> blobSource = [this] {
        const std::string source = dir.file("blob");
        auto file = std::make_unique<OpenFile>(source);
        const std::vector<std::uint8_t> bytes(kBlobBytes, 0x5A);
        EXPECT_EQ(writeAt(file->handle(), bytes.data(), bytes.size(), 0),
                  static_cast<std::int64_t>(bytes.size()));
        return file;
    }();
};

}  // namespace stasis::test
