// The locks of a compress of a shared database (mode M), through the shipped binary: the save
// lock, which it takes, and the append lock, which it does not. The entries that take a lock and
// meet a refusal are in lock_refusal_objects_test.cpp: its lock refused for a bad handle comes
// from the fault injector.

#include <gtest/gtest.h>

#include "file_bytes.h"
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

// A compress reads the records and values that another process's save rewrites: it runs under the
// save lock, as a save does. While another handle holds it (a save, or a host's hold through "sl")
// the compress answers -7 and writes nothing, and the database goes on with the source; once the
// lock is free the same compress makes the copy, and the host carries on there.
TEST_F(LockRefusal, ACompressWaitsForTheSaveLock) {
    OpenFile file(path);
    const std::string copyPath = dir.file("compact.db");
    OpenFile target(copyPath);
    Database db(host, file.handle(), STASIS_MODE_M);
    committedDatabase(db);
    OpenFile other(path);
    ASSERT_EQ(StpStasisMisc("sl", 0, 1, other.handle(), 0), STASIS_OK);
    EXPECT_EQ(db.compress(target.handle()), STASIS_E_LOCK);
    EXPECT_TRUE(stasis::test::readWholeFile(copyPath).empty()) << "nothing was written";
    for (std::int32_t fi = 1; fi <= 3; ++fi) EXPECT_EQ(db.value(fi), refhost::tagged(fi * 10)) << fi;

    ASSERT_EQ(StpStasisMisc("sl", 0, 0, other.handle(), 0), STASIS_OK);
    ASSERT_EQ(db.compress(target.handle()), 0);
    ASSERT_EQ(db.store(1, refhost::tagged(11)), 0);
    ASSERT_EQ(db.commit(), 0);
    Database copy(host, target.handle(), STASIS_MODE_M);
    ASSERT_EQ(copy.load(), 3);
    for (std::int32_t fi = 1; fi <= 3; ++fi) EXPECT_EQ(copy.value(fi), refhost::tagged(fi == 1 ? 11 : fi * 10)) << fi;
}

}  // namespace
