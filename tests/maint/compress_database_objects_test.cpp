// The reference database compacted into a second file while the fault injector fails one of the
// compress's file calls: the tables keep describing the source, and the host goes on with it.

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>

#include "compress_database_fixture.h"
#include "fault_injection.h"
#include "file_bytes.h"
#include "refhost/database.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::CompressDatabase;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::OpenFile;

// A compress that meets a failed read, write, seek or flush at any of its calls reports it and
// leaves the tables describing the source: the host commits on the source without reloading it,
// and every committed value and the new one read back from the source. The calls are those of a
// good compress, counted once; each is failed in turn.
TEST_F(CompressDatabase, AFailureAtAnyCallLeavesTheTablesOnTheSource) {
    constexpr std::int32_t kEntries = 30, kHolder = 5, kNested = 3;
    // Small buffers, emptied before the compress, so that it reads, seeks and writes many times.
    constexpr std::uint32_t kBuffer = 128;
    const auto nestedValue = [](std::int32_t fi, int round) { return tagged(100 * fi + round); };
    const auto makeSource = [&](Database &db) {
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        db.holdTable(kHolder, kNested);
        for (int round = 0; round < 2; ++round) {
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
                if (fi == kHolder) continue;
                ASSERT_EQ(db.store(fi, valueFor(fi, round)), 0);
            }
            for (std::int32_t fi = 1; fi <= kNested; ++fi) ASSERT_EQ(db.storeNested(kHolder, fi, nestedValue(fi, round)), 0);
            ASSERT_EQ(db.commit(), 0);
        }
        ASSERT_EQ(StpFsbufEmpty(db.fsbuf()), 0);
    };
    const auto expectSource = [&](int firstRound) {
        OpenFile reading(sourcePath);
        Database loaded(host, reading.handle(), 0, 64, 24);
        ASSERT_EQ(loaded.load(), kEntries);
        EXPECT_EQ(loaded.value(1), valueFor(1, firstRound));
        for (std::int32_t fi = 2; fi <= kEntries; ++fi) {
            if (fi == kHolder) continue;
            EXPECT_EQ(loaded.value(fi), valueFor(fi, 1)) << fi;
        }
        for (std::int32_t fi = 1; fi <= kNested; ++fi) EXPECT_EQ(loaded.nestedValue(kHolder, fi), nestedValue(fi, 1)) << fi;
    };

    const FileCall kinds[] = {FileCall::read, FileCall::write, FileCall::seek, FileCall::flush};
    std::uint64_t counts[std::size(kinds)] = {};
    {
        OpenFile source(sourcePath);
        OpenFile target(targetPath);
        Database db(host, source.handle(), 0, 64, 24, kBuffer);
        makeSource(db);
        FaultInjector probe;
        ASSERT_EQ(db.compress(target.handle()), 0);
        for (std::size_t i = 0; i < std::size(kinds); ++i) counts[i] = probe.callCount(kinds[i]);
    }
    for (std::uint64_t count : counts) EXPECT_GT(count, 1u);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        for (std::uint64_t nth = 1; nth <= counts[i]; ++nth) {
            SCOPED_TRACE(testing::Message() << stasis::test::fileCallName(kinds[i]) << " " << nth << " of "
                                            << counts[i] << " fails");
            std::remove(sourcePath.c_str());
            std::remove(targetPath.c_str());
            OpenFile source(sourcePath);
            OpenFile target(targetPath);
            Database db(host, source.handle(), 0, 64, 24, kBuffer);
            makeSource(db);
            const std::vector<std::uint8_t> before = stasis::test::readWholeFile(sourcePath);
            std::int32_t result = 0;
            {
                FaultInjector faults;
                faults.failCall(kinds[i], nth, EIO);
                result = db.compress(target.handle());
            }
            EXPECT_LT(result, 0) << "a good compress makes exactly these calls";
            EXPECT_EQ(stasis::test::readWholeFile(sourcePath), before) << "the source is only read";
            if (result == 0) continue;

            // The host goes on with the source as if the compress had not been called.
            ASSERT_EQ(db.store(1, valueFor(1, 2)), 0);
            ASSERT_EQ(db.commit(), 0);
            expectSource(2);
        }
    }
}

}  // namespace

namespace {

// The primitive makes the copy, and finishing it fails (the write or the flush of the root's
// position in the copy's head); the source cannot be read either from then on, so a host that
// reads its tables back from the source to give the copy up cannot. The compress reports the
// failure and leaves the tables on the source all the same: the next commit goes to the source
// and every committed value reads back, in this database and after a reopen.
TEST_F(CompressDatabase, AFailedFinishWithTheSourceUnreadableLeavesTheTablesOnTheSource) {
    constexpr std::int32_t kEntries = 12, kHolder = 4, kNested = 3;
    const auto nestedValue = [](std::int32_t fi, int round) { return tagged(100 * fi + round); };
    const auto makeSource = [&](Database &db) {
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        db.holdTable(kHolder, kNested);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            if (fi != kHolder) {
                ASSERT_EQ(db.store(fi, valueFor(fi, 0)), 0);
            }
        }
        for (std::int32_t fi = 1; fi <= kNested; ++fi) ASSERT_EQ(db.storeNested(kHolder, fi, nestedValue(fi, 0)), 0);
        ASSERT_EQ(db.commit(), 0);
        ASSERT_EQ(StpFsbufEmpty(db.fsbuf()), 0);
    };
    std::uint64_t reads = 0, writes = 0, flushes = 0;
    {
        OpenFile source(sourcePath);
        OpenFile target(targetPath);
        Database db(host, source.handle(), 0, 64, 24, 256);
        makeSource(db);
        FaultInjector probe;
        ASSERT_EQ(db.compress(target.handle()), 0);
        reads = probe.callCount(FileCall::read);
        writes = probe.callCount(FileCall::write);
        flushes = probe.callCount(FileCall::flush);
    }
    // The last write and the last flush of a good compress finish the copy, after the primitive.
    const std::pair<FileCall, std::uint64_t> finishing[] = {{FileCall::write, writes}, {FileCall::flush, flushes}};
    for (const auto &[kind, nth] : finishing) {
        SCOPED_TRACE(stasis::test::fileCallName(kind));
        std::remove(sourcePath.c_str());
        std::remove(targetPath.c_str());
        OpenFile source(sourcePath);
        OpenFile target(targetPath);
        Database db(host, source.handle(), 0, 64, 24, 256);
        makeSource(db);
        {
            FaultInjector faults;
            faults.failCall(kind, nth, EIO);
            faults.failCallsFrom(FileCall::read, reads + 1, EIO);
            EXPECT_LT(db.compress(target.handle()), 0);
        }
        // Every entry of the database that was not changed reads as committed.
        ASSERT_EQ(db.store(5, valueFor(5, 1)), 0);
        ASSERT_EQ(db.storeNested(kHolder, 2, nestedValue(2, 1)), 0);
        ASSERT_EQ(db.commit(), 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            if (fi != kHolder) {
                EXPECT_EQ(db.value(fi), valueFor(fi, fi == 5 ? 1 : 0)) << fi;
            }
        }
        OpenFile reading(sourcePath);
        Database loaded(host, reading.handle(), 0, 64, 24);
        ASSERT_EQ(loaded.load(), kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            if (fi != kHolder) {
                EXPECT_EQ(loaded.value(fi), valueFor(fi, fi == 5 ? 1 : 0)) << fi;
            }
        }
        for (std::int32_t fi = 1; fi <= kNested; ++fi)
            EXPECT_EQ(loaded.nestedValue(kHolder, fi), nestedValue(fi, fi == 2 ? 1 : 0)) << fi;
    }
}

}  // namespace
