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

#include <cstring>

#include "file_bytes.h"
#include "held_lock_read.h"
#include "system_errors.h"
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

std::string HeldLockRead::createCompactedDatabase(std::int32_t entries) {
    const std::string compacted = dir.file("compacted.db");
    OpenFile writing(path);
    OpenFile target(compacted);
    refhost::Database db(host, writing.handle(), STASIS_MODE_M);
    EXPECT_EQ(db.create(), 0);
    db.reserve(entries);
    for (std::int32_t fi = 1; fi <= entries; ++fi) EXPECT_EQ(db.store(fi, refhost::tagged(stasis::test::compactedValue(fi))), 0);
    EXPECT_EQ(db.commit(), 0);
    EXPECT_EQ(db.compress(target.handle()), 0);
    return compacted;
}

std::string lockRulesName(const ::testing::TestParamInfo<LockRules> &rules) { return rules.param.name; }

}  // namespace stasis::test

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::HeldLockRead;
using stasis::test::OpenFile;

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

// Every value of the database as created by createCompactedDatabase (entry `changed` holding
// `changedTo` instead), read by `db`.
void expectCompactedValues(Database &db, std::int32_t entries, std::int32_t changed = 0, std::int32_t changedTo = 0) {
    for (std::int32_t fi = 1; fi <= entries; ++fi)
        EXPECT_EQ(db.value(fi), tagged(fi == changed ? changedTo : stasis::test::compactedValue(fi))) << fi;
}

// The host carries on after the refusal: a store, a commit, and a fresh open that reads every
// value.
void storeCommitAndReopen(refhost::RefHost &host, std::uint32_t handle, std::int32_t entries) {
    Database db(host, handle, STASIS_MODE_M);
    ASSERT_EQ(db.load(), entries);
    ASSERT_EQ(db.store(1, tagged(-5)), 0);
    ASSERT_EQ(db.commit(), 0);
    Database reopened(host, handle, STASIS_MODE_M);
    ASSERT_EQ(reopened.load(), entries);
    expectCompactedValues(reopened, entries, 1, -5);
}

// The first stob record of a compacted file lies at 32..43 and covers the append lock: an open
// while another process appends needs the held byte itself. On Windows it is answered -7, the
// status that says "try again", never a damaged file; once the writer lets go the same open reads
// every value, and the host carries on.
TEST_P(HeldLockRead, OpeningACompactedFileWhileAWriterHoldsTheAppendLock) {
    const std::string compacted = createCompactedDatabase(kEntries);
    stasis::test::OpenFile reading(compacted);
    const auto windows = rules();
    stasis::test::OpenFile appender(compacted);
    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0);
    Database reader(host, reading.handle(), STASIS_MODE_M);
    const std::int32_t refused = reader.load();
    if (windows) {
        EXPECT_EQ(refused, STASIS_E_LOCK);
        EXPECT_GT(windows->refusedTransfers(), 0u);
    } else {
        EXPECT_EQ(refused, kEntries);
    }

    ASSERT_EQ(StpFsbufLockRegion(appender.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), 0);
    ASSERT_EQ(reader.load(), kEntries);
    expectCompactedValues(reader, kEntries);
    storeCommitAndReopen(host, reading.handle(), kEntries);
}

// A value whose frozen bytes cover byte 512 while a pool writer holds it: the read is answered -7
// in the status code (primitive 261 fails), never taken for a missing or damaged value; every other
// value reads as it is, and once the writer lets go so does that one.
TEST_P(HeldLockRead, AValueOverThePoolWriterLockReadsOnceItIsLetGo) {
    // So many entries that the value records, behind the stob records and the table image, reach
    // past 512 (found by the search below).
    constexpr std::int32_t kMany = 24;
    const std::string compacted = createCompactedDatabase(kMany);
    stasis::test::OpenFile reading(compacted);
    Database reader(host, reading.handle(), STASIS_MODE_M);
    ASSERT_EQ(reader.load(), kMany);
    // The entry whose value's bytes (behind the value record's two-byte head) cover byte 512.
    auto *data = refhost::recordOf<StasisStoc>(reader.data().stoc());
    std::int32_t over = 0;
    for (std::int32_t fi = 1; fi <= kMany; ++fi) {
        const std::uint32_t valueStart = fi2fb(data, fi)->valPos + 2;
        if (valueStart <= STASIS_POOL_WRITER_LOCK_BYTE && STASIS_POOL_WRITER_LOCK_BYTE < valueStart + 5) over = fi;
    }
    ASSERT_NE(over, 0) << "no value covers byte 512: change kMany";

    const auto windows = rules();
    stasis::test::OpenFile poolWriter(compacted);
    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 1), 0);
    // The file as it is, not as the open left it buffered.
    ASSERT_EQ(StpFsbufEmpty(reader.fsbuf()), 0);
    for (std::int32_t fi = 1; fi <= kMany; ++fi) {
        const HostWord value = reader.value(fi);
        if (fi == over && windows) {
            EXPECT_EQ(reader.status().code, STASIS_E_LOCK);
            EXPECT_NE(value, tagged(stasis::test::compactedValue(fi)));
        } else {
            EXPECT_EQ(value, tagged(stasis::test::compactedValue(fi))) << fi;
        }
    }

    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 0), 0);
    EXPECT_EQ(reader.value(over), tagged(stasis::test::compactedValue(over)));
    expectCompactedValues(reader, kMany);
    storeCommitAndReopen(host, reading.handle(), kMany);
}

// A write-back whose bytes cover a byte that another handle holds is refused on Windows as a read
// is: nothing is written, the bytes stay dirty, and the answer is -7, "try again", not -2, a write
// that failed. A compacted file's stob records run on from 32, so with enough entries one of them
// covers byte 512: the commit that rewrites it while a pool writer holds the byte is answered -7,
// and once the writer lets go the same commit goes through and every value reads back.
TEST_P(HeldLockRead, AWriteBackOverAHeldLockByteAnswersTryAgain) {
    constexpr std::int32_t kMany = 60;
    const std::string compacted = createCompactedDatabase(kMany);
    stasis::test::OpenFile writing(compacted);
    Database writer(host, writing.handle(), STASIS_MODE_M);
    ASSERT_EQ(writer.load(), kMany);
    auto *data = refhost::recordOf<StasisStoc>(writer.data().stoc());
    std::int32_t over = 0;
    for (std::int32_t fi = 1; fi <= kMany; ++fi) {
        const std::uint32_t record = fi2fb(data, fi)->recPos;
        if (record <= STASIS_POOL_WRITER_LOCK_BYTE && STASIS_POOL_WRITER_LOCK_BYTE < record + 12) over = fi;
    }
    ASSERT_NE(over, 0) << "no stob record covers byte 512: change kMany";

    // The bytes around 512 as they are, which the Fsbuf alone puts back below.
    const stasis::test::Bytes before = stasis::test::readWholeFile(compacted);
    const std::uint8_t *around = before.data() + STASIS_POOL_WRITER_LOCK_BYTE - 1;

    const auto windows = rules();
    stasis::test::OpenFile poolWriter(compacted);
    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 1), 0);
    StasisFsbuf *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(4096));
    StpFsbufInit(fsbuf, writing.handle());
    ASSERT_EQ(StpFsbufSetPos(fsbuf, STASIS_POOL_WRITER_LOCK_BYTE - 1), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, around, 0, 3), 0);
    const std::int32_t flushed = StpFsbufFlush(fsbuf);
    const std::int32_t dirty = StpFsbufMisc(fsbuf, 8, 0);
    ASSERT_EQ(writer.store(over, tagged(-1)), 0);
    const std::int32_t committed = writer.commit();
    if (windows) {
        EXPECT_EQ(flushed, STASIS_E_LOCK);
        EXPECT_EQ(dirty, 1) << "the bytes wait for the next write-back";
        EXPECT_EQ(committed, STASIS_E_LOCK);
    } else {
        EXPECT_EQ(flushed, 0);
        EXPECT_EQ(committed, 0);
    }

    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 0), 0);
    EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 0);
    ASSERT_EQ(writer.commit(), 0);
    stasis::test::OpenFile reading(compacted);
    Database reader(host, reading.handle(), STASIS_MODE_M);
    ASSERT_EQ(reader.load(), kMany);
    expectCompactedValues(reader, kMany, over, -1);
}

// A blob's bytes go straight from the file to the host, around the buffer. A blob that runs over
// byte 512 while a pool writer holds it is refused on Windows: -7 in the status code, whether the
// bytes go to a byte object (283) or to a file (279), never a failed read. Its head lies before 512
// and is read as ever (280). Once the writer lets go, both readers deliver every byte.
TEST_P(HeldLockRead, ABlobOverThePoolWriterLockReadsOnceItIsLetGo) {
    // Records start at 64: a blob of 1000 bytes stored first runs over 512.
    const stasis::test::Bytes bytes = stasis::test::pattern(1000);
    {
        OpenFile writing(path);
        Database db(host, writing.handle(), STASIS_MODE_M);
        ASSERT_EQ(db.create(), 0);
        db.reserve(2);
        ASSERT_EQ(db.store(1, tagged(0)), 0);
        ASSERT_EQ(db.store(2, tagged(22)), 0);
        ASSERT_EQ(db.commit(), 0);
        const HostWord object = host.byteObject(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
        ASSERT_EQ(db.callCommittingAtOnce(db.data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object, tagged(1)),
                  host.trueObject());
    }
    OpenFile reading(path);
    Database reader(host, reading.handle(), STASIS_MODE_M);
    ASSERT_EQ(reader.load(), 2);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // What the host sees from a blob reader: 0 when it delivered, else the status code.
    const auto toMemory = [&](stasis::test::Bytes &out) -> std::int32_t {
        const HostWord object = host.byteObject(size);
        if (reader.call(reader.data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(1)) != host.trueObject())
            return reader.status().code;
        const auto *read = refhost::recordOf<std::uint8_t>(object);
        out.assign(read, read + size);
        return 0;
    };
    const std::string copyPath = dir.file("blob.copy");
    const auto toFile = [&](stasis::test::Bytes &out) -> std::int32_t {
        std::int32_t code = 0;
        {
            OpenFile copy(copyPath);
            if (reader.call(reader.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB, tagged(static_cast<std::int32_t>(copy.handle())),
                            tagged(1)) != host.trueObject())
                code = reader.status().code;
        }
        out = stasis::test::readWholeFile(copyPath);
        return code;
    };

    const auto windows = rules();
    OpenFile poolWriter(path);
    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 1), 0);
    EXPECT_EQ(reader.call(reader.data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(1)),
              tagged(static_cast<std::int32_t>(size)));
    stasis::test::Bytes inMemory, inFile;
    const std::int32_t memoryRead = toMemory(inMemory);
    const std::int32_t fileRead = toFile(inFile);
    if (windows) {
        EXPECT_EQ(memoryRead, STASIS_E_LOCK);
        EXPECT_EQ(fileRead, STASIS_E_LOCK);
    } else {
        EXPECT_EQ(memoryRead, 0);
        EXPECT_EQ(fileRead, 0);
    }

    ASSERT_EQ(StpFsbufLockRegion(poolWriter.handle(), STASIS_POOL_WRITER_LOCK_BYTE, 1, 0), 0);
    ASSERT_EQ(toMemory(inMemory), 0);
    EXPECT_EQ(inMemory, bytes);
    ASSERT_EQ(toFile(inFile), 0);
    EXPECT_EQ(inFile, bytes);
    EXPECT_EQ(reader.value(2), tagged(22));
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

bool isLockHeld(std::uint32_t systemError) {
    return systemError == stasis::test::system_error::kLockHeld ||
           systemError == stasis::test::system_error::kLockHeldToo;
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
        // The reads that hand out an address answer null; the record's lastError then names a lock
        // held elsewhere, which tells the host "try again" from a failed read.
        ASSERT_EQ(StpFsbufSetPos(fsbuf, byte - 2), 0);
        ASSERT_EQ(StpFsbufEmpty(fsbuf), 0);
        const std::uint8_t *peeked = StpFsbufPeekN(fsbuf, 4);
        const std::uint32_t peekError = fsbuf->lastError;
        ASSERT_EQ(StpFsbufEmpty(fsbuf), 0);
        const std::uint8_t *taken = StpFsbufAssumeGet(fsbuf, 4);
        const std::uint32_t takeError = fsbuf->lastError;
        ASSERT_EQ(FsbufDirectPosition(fsbuf, byte - 2), 0);
        const std::int32_t direct = FsbufDirectRead(fsbuf, word, 0, 4);
        if (windows) {
            EXPECT_EQ(atLock, STASIS_E_LOCK);
            EXPECT_EQ(direct, STASIS_E_LOCK);
            EXPECT_EQ(peeked, nullptr);
            EXPECT_EQ(taken, nullptr);
            EXPECT_TRUE(isLockHeld(peekError)) << peekError;
            EXPECT_TRUE(isLockHeld(takeError)) << takeError;
            EXPECT_GT(windows->refusedTransfers(), 0u);
        } else {
            EXPECT_GE(atLock, 0);
            EXPECT_EQ(direct, 4);
            EXPECT_NE(peeked, nullptr);
            EXPECT_NE(taken, nullptr);
        }
        ASSERT_EQ(StpFsbufLockRegion(other.handle(), byte, 1, 0), 0);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, byte), 0);
        EXPECT_GE(StpFsbufGetByte(fsbuf), 0) << "let go: the same read answers the byte";
        ASSERT_EQ(FsbufDirectPosition(fsbuf, byte - 2), 0);
        EXPECT_EQ(FsbufDirectRead(fsbuf, word, 0, 4), 4);
    }
}

}  // namespace
