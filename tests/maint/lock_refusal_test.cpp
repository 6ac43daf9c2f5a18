// The lock that a compress of a shared database (mode M) does not take, through the shipped
// binary. The entries that take a lock and meet a refusal are in lock_refusal_objects_test.cpp:
// its lock refused for a bad handle comes from the fault injector.

#include <gtest/gtest.h>

#include "lock_bytes.h"
#include "lock_refusal_fixture.h"
#include "refhost/database.h"

namespace {

using refhost::Database;
using stasis::test::lockRegion;
using stasis::test::LockRefusal;
using stasis::test::OpenFile;

// A compress writes into a file of its own and takes no lock: the append lock held on the source stops it
// not.
TEST_F(LockRefusal, ACompressTakesNoLock) {
    OpenFile file(path);
    OpenFile target(dir.file("compact.db"));
    Database db(host, file.handle(), STASIS_MODE_M);
    committedDatabase(db);
    OpenFile other(path);
    ASSERT_EQ(lockRegion(other.handle(), kAppendLockByte, 1, 1), STASIS_OK);
    EXPECT_EQ(db.compress(target.handle()), 0);
}

}  // namespace
