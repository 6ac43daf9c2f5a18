// Every entry of a shared database (mode M) that takes a lock reports a lock held by another
// handle as -7, the "try again" a host must tell from a failure; a lock the system refuses for
// another cause (a bad handle) is never -7. After the refusal the host tries again, commits and
// reopens, and every value it was answered 0 for reads back. (The pool's entries are covered by
// tests/pool: add_test.cpp, adjust_test.cpp, search_test.cpp, process_lock_test.cpp.)

#include <gtest/gtest.h>

#include <cstdio>

#include "fault_injection.h"
#include "lock_refusal_fixture.h"
#include "refhost/database.h"
#include "system_errors.h"

namespace {

using refhost::Database;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::LockRefusal;
using stasis::test::OpenFile;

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

}  // namespace
