// What a reader meets when another handle holds a lock byte. Windows locks are mandatory: a byte
// that another handle locked with LockFile refuses this handle's ReadFile and WriteFile as well
// as its LockFile. POSIX locks are advisory and refuse only locks; wine, which runs the win-x64
// tests, lets reads and writes through as well. Each case runs twice: under the system's own
// locks (held_lock_read_system_test.cpp, through the shipped binary), and under Windows' rules
// (MandatoryLocks, held_lock_read_windows_test.cpp, linked with the library's objects). Either way
// the library answers the values or a status, never bytes that are partly missing, and once the
// other handle lets go the same reader reads every value.
//
// The file protocol fixes the append lock at byte 35 and the pool writer lock at byte 512, and the
// other handle takes them as a host would, through the exported StpFsbufLockRegion. Neither byte is
// data of the reference database (its head ends at 32, its records start at 64, and it has no
// pool): the library's reads stop short of a held lock byte they do not need, so a writer that
// holds one stands in no reader's way, on Windows either.

#include <gtest/gtest.h>

#include "held_lock_read.h"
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
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0);
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 1), 0);

    stasis::test::OpenFile reading(path);
    {
        Database reader(host, reading.handle(), STASIS_MODE_M);
        const std::int32_t loaded = reader.load();
        EXPECT_EQ(loaded, kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(reader.value(fi), tagged(fi * 11)) << fi;
    }

    // The writer lets go: the same reader opens the database and reads every value.
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 0), 0);
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), 0);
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
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0);
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) EXPECT_EQ(reader.value(fi), tagged(fi * 11)) << fi;
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), 0);
}

// A read that needs the held byte itself is refused with -7, the status that tells the host to try
// again, never with -1 or a short read taken for damage; once the other handle lets go, the same
// read answers the byte. Under the system's own locks (advisory on POSIX, not enforced by wine)
// the reads simply succeed.
TEST_P(HeldLockRead, AReadOfAHeldLockByteAnswersTryAgain) {
    createDatabase();
    stasis::test::OpenFile reading(path);
    // Dead space past the records, so that byte 512 and those around it are in the file.
    const std::uint8_t zero = 0;
    ASSERT_EQ(stasis::test::writeAt(reading.handle(), &zero, 1, 1023), 1);
    const auto windows = rules();
    stasis::test::OpenFile other(path);
    StasisFsbuf *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(4096));
    StpFsbufInit(fsbuf, reading.handle());
    for (const std::uint32_t byte : {STASIS_APPEND_LOCK_BYTE, STASIS_POOL_WRITER_LOCK_BYTE}) {
        SCOPED_TRACE(byte);
        std::uint8_t word[4] = {};
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), byte, 1, 1), 0);
        // A read from the head on stops short of the held byte and takes what lies before it.
        ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
        EXPECT_EQ(StpFsbufGetByte(fsbuf), 'S');
        ASSERT_EQ(StpFsbufSetPos(fsbuf, byte - 1), 0);
        EXPECT_GE(StpFsbufGetByte(fsbuf), 0) << "the byte before the lock byte";
        const std::int32_t atLock = StpFsbufGetByte(fsbuf);
        ASSERT_EQ(FsbufDirectPosition(fsbuf, byte - 2), 0);
        const std::int32_t direct = FsbufDirectRead(fsbuf, word, 0, 4);
        if (windows) {
            EXPECT_EQ(atLock, STASIS_E_LOCK);
            EXPECT_EQ(direct, STASIS_E_LOCK);
            EXPECT_GT(windows->refusedTransfers(), 0u);
        } else {
            EXPECT_GE(atLock, 0);
            EXPECT_EQ(direct, 4);
        }
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), byte, 1, 0), 0);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, byte), 0);
        EXPECT_GE(StpFsbufGetByte(fsbuf), 0) << "let go: the same read answers the byte";
        ASSERT_EQ(FsbufDirectPosition(fsbuf, byte - 2), 0);
        EXPECT_EQ(FsbufDirectRead(fsbuf, word, 0, 4), 4);
    }
}

}  // namespace
