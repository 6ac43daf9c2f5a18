// A value write (primitive 271) that fails after the store (268) has marked the stob dirty: the
// host is told, the next commit keeps the committed value instead of committing a member that was
// never written, and a repeated store then commits the new value. Every cause a write can meet:
// chunk memory running out while the value is frozen, a disk error, a full disk, and the append
// lock of a shared database held by another handle.
//
// The causes are brought about inside the library's objects (the platform layer's allocation
// failures, the fault injector) or, for the lock, through its file-operation table.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include "failed_store_fixture.h"
#include "fault_injection.h"
#include "refhost/database.h"

namespace {

using refhost::Database;
using stasis::test::Bytes;
using stasis::test::FailedStore;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::OpenFile;

struct Cause {
    const char *name;
    std::uint16_t mode;
    std::int16_t code;  // what the host is told
    // Brings the failure about for the duration of its scope.
    std::function<std::function<void()>(const std::string &path)> begin;
};

TEST_F(FailedStore, TheCommitKeepsTheCommittedValueAndARepeatedStoreCommitsTheNewOne) {
    const Cause causes[] = {
        {"chunk memory exhausted", 0, STASIS_E_WRITE,
         [](const std::string &) {
             stasis::platform::failAllocationsFrom(1);
             return std::function<void()>([] { stasis::platform::failAllocationsFrom(0); });
         }},
        {"disk error", 0, STASIS_E_WRITE,
         [](const std::string &) {
             auto faults = std::make_shared<FaultInjector>();
             faults->failCallsFrom(FileCall::write, 1, EIO);
             return std::function<void()>([faults]() mutable { faults.reset(); });
         }},
        {"disk full", STASIS_MODE_T, STASIS_E_WRITE,
         [](const std::string &) {
             auto faults = std::make_shared<FaultInjector>();
             faults->failCallsFrom(FileCall::write, 1, ENOSPC);
             return std::function<void()>([faults]() mutable { faults.reset(); });
         }},
        {"append lock held by another handle", STASIS_MODE_M, STASIS_E_LOCK,
         [](const std::string &file) {
             auto other = std::make_shared<OpenFile>(file);
             EXPECT_TRUE(stasis::platform::files().lock(other->handle(), STASIS_APPEND_LOCK_BYTE, 1));
             return std::function<void()>([other]() mutable {
                 stasis::platform::files().unlock(other->handle(), STASIS_APPEND_LOCK_BYTE, 1);
                 other.reset();
             });
         }},
    };
    for (const Cause &cause : causes) {
        SCOPED_TRACE(cause.name);
        std::remove(path.c_str());
        OpenFile file(path);
        Database db(host, file.handle(), cause.mode, 64, 24, kFsbufCapacity);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        // Two commits: each stob's new member then holds the value of two commits ago, which a
        // commit of an unwritten member would bring back.
        for (char round : {'a', 'b'}) {
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.storeBytesIn(db.data(), fi, valueFor(fi, round)), 0);
            ASSERT_EQ(db.commit(), 0);
        }
        // Entry 4 comes into use with this store: it has no committed value at all.
        db.reserve(kEntries + 1);
        ASSERT_EQ(db.storeBytesIn(db.data(), 4, valueFor(4, 'b')), 0);
        ASSERT_EQ(db.commit(), 0);
        db.reserve(kEntries + 2);

        {
            const std::function<void()> end = cause.begin(path);
            EXPECT_EQ(db.storeBytesIn(db.data(), 1, valueFor(1, 'c')), cause.code);
            EXPECT_EQ(db.storeBytesIn(db.data(), 5, valueFor(5, 'c')), cause.code);
            end();
        }
        // The host commits what it has: the failed stores changed nothing that is committed.
        ASSERT_EQ(db.commit(), 0);
        expectOnReopen(cause.mode, {valueFor(1, 'b'), valueFor(2, 'b'), valueFor(3, 'b'), valueFor(4, 'b'), std::nullopt});

        // The cause is gone: the stores are repeated and every value answered with 0 comes back.
        ASSERT_EQ(db.storeBytesIn(db.data(), 1, valueFor(1, 'c')), 0);
        ASSERT_EQ(db.storeBytesIn(db.data(), 5, valueFor(5, 'c')), 0);
        ASSERT_EQ(db.storeBytesIn(db.data(), 2, valueFor(2, 'd')), 0);
        ASSERT_EQ(db.commit(), 0);
        expectOnReopen(cause.mode, {valueFor(1, 'c'), valueFor(2, 'd'), valueFor(3, 'b'), valueFor(4, 'b'), valueFor(5, 'c')});
    }
}

}  // namespace
