// What a reader meets when another handle holds a lock byte. Windows locks are mandatory: a byte
// that another handle locked with LockFile refuses this handle's ReadFile and WriteFile as well
// as its LockFile. POSIX locks are advisory and refuse only locks; wine, which runs the win-x64
// tests, lets reads and writes through as well. Each case runs twice: under the system's own
// locks (held_lock_read_system_test.cpp, through the shipped binary), and under Windows' rules
// (MandatoryLocks, held_lock_read_windows_test.cpp, linked with the library's objects). Either way
// the library answers the values or a status, never bytes that are partly missing, and once the
// other handle lets go the same reader reads every value.
//
// The append lock lies past 4 GiB, beyond every position data can take, so no read of an open or
// of a value crosses it: a writer that holds it stands in no reader's way, on Windows either.

#include <gtest/gtest.h>

#include "held_lock_read.h"
#include "lock_bytes.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"

namespace stasis::test {

HeldLockRead::HeldLockRead() { refhost::installStandardSizeClasses(); }

void HeldLockRead::createDatabase() {
    OpenFile writing(path);
    refhost::Database db(host, writing.handle(), STASIS_MODE_M);
    ASSERT_EQ(db.create(), 0);
    db.reserve(kHeldLockEntries);
    for (std::int32_t fi = 1; fi <= kHeldLockEntries; ++fi) ASSERT_EQ(db.store(fi, refhost::tagged(fi * 11)), 0);
    ASSERT_EQ(db.commit(), 0);
}

std::string lockRulesName(const ::testing::TestParamInfo<LockRules> &rules) { return rules.param.name; }

}  // namespace stasis::test

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::HeldLockRead;

constexpr std::int32_t kEntries = stasis::test::kHeldLockEntries;

TEST_P(HeldLockRead, OpeningWhileAWriterHoldsTheAppendLock) {
    createDatabase();
    const auto windows = rules();
    stasis::test::OpenFile appender(path);
    ASSERT_EQ(stasis::test::lockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0);

    stasis::test::OpenFile reading(path);
    {
        Database reader(host, reading.handle(), STASIS_MODE_M);
        const std::int32_t loaded = reader.load();
        EXPECT_EQ(loaded, kEntries);
        if (windows) {
            EXPECT_EQ(windows->refusedTransfers(), 0u) << "a read met the locked byte";
        }
    }

    // The writer lets go: the same reader opens the database and reads every value.
    ASSERT_EQ(stasis::test::lockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), 0);
    Database again(host, reading.handle(), STASIS_MODE_M);
    ASSERT_EQ(again.load(), kEntries);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(again.value(fi), tagged(fi * 11)) << fi;
}

TEST_P(HeldLockRead, ValuesPastTheHeadReadWhileAWriterHoldsTheAppendLock) {
    createDatabase();
    stasis::test::OpenFile reading(path);
    Database reader(host, reading.handle(), STASIS_MODE_M);
    ASSERT_EQ(reader.load(), kEntries);

    const auto windows = rules();
    stasis::test::OpenFile appender(path);
    ASSERT_EQ(stasis::test::lockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(reader.value(fi), tagged(fi * 11)) << fi;
    if (windows) {
        EXPECT_EQ(windows->refusedTransfers(), 0u);
    }
    ASSERT_EQ(stasis::test::lockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), 0);
}

}  // namespace
