// Every entry of a shared database (mode M) that takes a lock reports a lock held by another
// handle as -7, the "try again" a host must tell from a failure; a lock the system refuses for
// another cause (a bad handle) is never -7. After the refusal the host tries again, commits and
// reopens, and every value it was answered 0 for reads back. (The pool's entries are covered by
// tests/pool: add_test.cpp, adjust_test.cpp, search_test.cpp, process_lock_test.cpp.)

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>


#include "fault_injection.h"
#include "system_errors.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using refhost::tagged;
using refhost::untagged;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::OpenFile;

constexpr std::uint64_t kAppendLockByte = STASIS_APPEND_LOCK_BYTE;
constexpr std::int32_t kBlobEntry = 3;
constexpr std::uint32_t kBlobBytes = 40;

// What the host sees from a call: the status code when the primitive failed, else its untagged
// answer (a status, or 1/0 for true and false where that is the answer).
std::int32_t seen(Database &db, HostWord answer, const refhost::RefHost &host) {
    if (answer == db.context()) return db.status().code;
    if (answer == host.trueObject() || answer == host.falseObject()) return 0;
    return untagged(answer);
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

class LockRefusal : public stasis::test::BoundHost {
protected:
    LockRefusal() { refhost::installStandardSizeClasses(); }

    // Entries 1..3 committed with 10, 20, 30, entry 2 twice (its new member then names a record
    // that a write rewrites in place).
    void committedDatabase(Database &db) {
        ASSERT_EQ(db.create(), 0);
        db.reserve(3);
        for (std::int32_t fi = 1; fi <= 3; ++fi) ASSERT_EQ(db.store(fi, tagged(fi * 10)), 0);
        ASSERT_EQ(db.commit(), 0);
        ASSERT_EQ(db.store(2, tagged(20)), 0);
        ASSERT_EQ(db.commit(), 0);
    }

    std::vector<Entry> entries() {
        const auto appendLock = [](Database &) { return kAppendLockByte; };
        const auto newStob = [](Database &db) {
            db.reserve(4);
            EXPECT_EQ(db.store(4, tagged(40)), 0);
            return kAppendLockByte;
        };
        const auto stocOf = [](Database &db) { return refhost::recordOf<StasisStoc>(db.data().stoc()); };
        return {
            {"271 appending a value record", appendLock,
             [](Database &db) { return db.store(1, tagged(0x7FFFFFF)); }, false},
            {"271 rewriting a value record in place",
             [stocOf](Database &db) { return fi2fb(stocOf(db), 2)->valPosNew; },
             [](Database &db) { return db.store(2, tagged(21)); }, false},
            {"272 appending the record of a new stob", newStob,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_STOC_FREEZE, tagged(-1)), host); }, false},
            {"275 appending the record of a new stob", newStob,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_SAVE, tagged(3)), host); }, false},
            {"FreezeStob appending a record", newStob,
             [stocOf](Database &db) { return FreezeStob(stocOf(db), fi2fb(stocOf(db), 4)); }, false},
            {"commit appending the record of a new stob", newStob, [](Database &db) { return db.commit(); }, false},
            {"275 saving",
             [](Database &db) {
                 EXPECT_EQ(db.store(1, tagged(0x7FFFFFF)), 0);
                 return std::uint64_t{STASIS_SAVE_LOCK_BYTE};
             },
             [this](Database &db) {
                 return seen(db, db.call(db.root(), STASIS_PRIM_SAVE, tagged(STASIS_SAVE_TWO_PASS)), host);
             },
             false},
            {"278 storing a blob from a file", appendLock,
             [this](Database &db) {
                 return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_BLOB, tagged(static_cast<std::int32_t>(blobSource->handle())),
                                         tagged(kBlobEntry)),
                             host);
             },
             true},
            {"282 storing an empty blob", appendLock,
             [this](Database &db) { return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB, tagged(kBlobEntry)), host); },
             true},
            {"284 storing a blob from a byte object", appendLock,
             [this](Database &db) {
                 return seen(db, db.call(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, host.byteObject(kBlobBytes), tagged(kBlobEntry)),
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
        EXPECT_TRUE(first == tagged(10) || first == tagged(0x7FFFFFF)) << first;
        const HostWord second = loaded.value(2);
        EXPECT_TRUE(second == tagged(20) || second == tagged(21)) << second;
        if (blobStored) {
            const HostWord size = loaded.call(loaded.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(kBlobEntry));
            EXPECT_TRUE(size == tagged(0) || size == tagged(kBlobBytes)) << size;
        } else {
            EXPECT_EQ(loaded.value(3), tagged(30));
        }
        if (entries == 4) {
            EXPECT_EQ(loaded.value(4), tagged(40));
        }
    }

    stasis::test::TempDir dir;
    std::string path = dir.file("shared.db");
    std::unique_ptr<OpenFile> blobSource = [this] {
        const std::string source = dir.file("blob");
        auto file = std::make_unique<OpenFile>(source);
        const std::vector<std::uint8_t> bytes(kBlobBytes, 0x5A);
        EXPECT_EQ(stasis::test::writeAt(file->handle(), bytes.data(), bytes.size(), 0),
                  static_cast<std::int64_t>(bytes.size()));
        return file;
    }();
};

// Each entry meets each refusal: byte `byte` held by another handle (-7), and a lock the system
// refuses because the handle is bad (a failure, not -7). Then the same call is tried again, the
// host commits and reopens.
TEST_F(LockRefusal, OnlyALockHeldByAnotherHandleIsMinusSevenOnEveryEntryAndATryLaterSucceeds) {
    enum class Refusal { heldElsewhere, badHandle };
    for (const Refusal refusal : {Refusal::heldElsewhere, Refusal::badHandle}) {
        for (const Entry &entry : entries()) {
            SCOPED_TRACE(testing::Message() << entry.name
                                            << (refusal == Refusal::heldElsewhere ? ", held elsewhere" : ", bad handle"));
            std::remove(path.c_str());
            OpenFile file(path);
            Database db(host, file.handle(), STASIS_MODE_M);
            committedDatabase(db);
            const std::uint64_t byte = entry.prepare(db);
            if (refusal == Refusal::heldElsewhere) {
                OpenFile other(path);
                ASSERT_TRUE(stasis::platform::files().lock(other.handle(), byte, 1));
                EXPECT_EQ(entry.call(db), STASIS_E_LOCK);
                ASSERT_TRUE(stasis::platform::files().unlock(other.handle(), byte, 1));
            } else {
                FaultInjector faults;
                faults.failCall(FileCall::lock, 1, stasis::test::system_error::kBadHandle);
                const std::int32_t status = entry.call(db);
                EXPECT_LT(status, 0);
                EXPECT_NE(status, STASIS_E_LOCK);
            }
            // The same call succeeds now, and the host commits.
            db.status().code = 0;
            EXPECT_EQ(entry.call(db), 0);
            ASSERT_EQ(db.commit(), 0);
            expectOnReopen(entry.storesBlob, db.data().headerRecord().posCount);
        }
    }
}

// A compress writes into a file of its own and takes no lock: the append lock held on the source stops it
// not.
TEST_F(LockRefusal, ACompressTakesNoLock) {
    OpenFile file(path);
    OpenFile target(dir.file("compact.db"));
    Database db(host, file.handle(), STASIS_MODE_M);
    committedDatabase(db);
    OpenFile other(path);
    ASSERT_TRUE(stasis::platform::files().lock(other.handle(), kAppendLockByte, 1));
    EXPECT_EQ(db.compress(target.handle()), 0);
}

}  // namespace
