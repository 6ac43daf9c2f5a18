// The reference database compacted into a second file: the reference host opens the copy and
// reads every committed value back, and the copy takes further commits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "compress_fixture.h"
#include "file_bytes.h"
#include "fault_injection.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::OpenFile;
using stasis::test::withinOneSector;

class CompressDatabase : public stasis::test::BoundHost {
protected:
    CompressDatabase() { refhost::installStandardSizeClasses(); }

    HostWord valueFor(std::int32_t fi, int round) const {
        switch ((fi + round) % 5) {
        case 0: return host.nil();
        case 1: return host.trueObject();
        case 2: return host.falseObject();
        case 3: return tagged(fi * 1000 + round);  // grows by a class as fi grows: values move
        default: return tagged(-fi - round * 7);
        }
    }

    // Opens `file` with a fresh set of tables and checks every data entry against `round`.
    void expectValues(const std::string &file, std::uint16_t mode, std::uint16_t stride, std::int32_t entries,
                      int round) {
        OpenFile reading(file);
        Database loaded(host, reading.handle(), mode, 64, stride);
        ASSERT_EQ(loaded.load(), entries);
        for (std::int32_t fi = 1; fi <= entries; ++fi) ASSERT_EQ(loaded.value(fi), valueFor(fi, round)) << fi;
    }

    static std::uint64_t sizeOf(const std::string &file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    stasis::test::TempDir dir;
    std::string sourcePath = dir.file("source.db");
    std::string targetPath = dir.file("compact.db");
};

TEST_F(CompressDatabase, CompactedCopyOpensWithEveryCommittedValueAndTakesNewCommits) {
    constexpr std::int32_t kEntries = 150;
    // Under U (20-byte blocks only) the commits save with promotion, and the compress writes the
    // data table's image under U as well.
    const std::uint16_t modes[] = {0, STASIS_MODE_T, STASIS_MODE_M, STASIS_MODE_U};
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (std::uint16_t mode : modes) {
            if ((mode & STASIS_MODE_U) != 0 && stride != 24) continue;
            SCOPED_TRACE(testing::Message() << "stride " << stride << " mode " << mode);
            std::remove(sourcePath.c_str());
            std::remove(targetPath.c_str());
            OpenFile source(sourcePath);
            OpenFile target(targetPath);
            Database db(host, source.handle(), mode, 64, stride);
            ASSERT_EQ(db.create(), 0);
            db.reserve(kEntries);
            for (int round = 0; round < 2; ++round) {
                for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, round)), 0);
                ASSERT_EQ(db.commit(), 0);
            }
            // Written but not committed: the copy would leave them behind, so the compress waits
            // for the commit and writes nothing before.
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 2)), 0);
            ASSERT_EQ(StpFsbufFlush(db.fsbuf()), 0);
            EXPECT_EQ(db.compress(target.handle()), STASIS_E_UNCOMMITTED);
            EXPECT_EQ(sizeOf(targetPath), 0u);
            ASSERT_EQ(db.commit(), 0);
            const std::uint64_t sourceSize = sizeOf(sourcePath);

            ASSERT_EQ(db.compress(target.handle()), 0);
            EXPECT_LT(sizeOf(targetPath), sourceSize);
            expectValues(targetPath, mode, stride, kEntries, 2);

            // The compacted tables work on the copy: a further commit goes into it.
            for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 3)), 0);
            ASSERT_EQ(db.commit(), 0);
            expectValues(targetPath, mode, stride, kEntries, 3);
        }
    }
}

// Thousands of stob records, of both sizes: none crosses a sector boundary in the copy, so each
// is rewritten by a save within one sector.
TEST_F(CompressDatabase, NoStobRecordOfALargeTableCrossesASectorBoundary) {
#ifdef STASIS_SHORT_TESTS
    constexpr std::int32_t kEntries = 700;
#else
    constexpr std::int32_t kEntries = 4000;
#endif
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        const std::uint32_t size = stride - 4u;
        std::remove(sourcePath.c_str());
        std::remove(targetPath.c_str());
        OpenFile source(sourcePath);
        OpenFile target(targetPath);
        Database db(host, source.handle(), 0, 64, stride);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 0)), 0);
        ASSERT_EQ(db.commit(), 0);

        ASSERT_EQ(db.compress(target.handle()), 0);
        auto *data = refhost::recordOf<StasisStoc>(db.data().stoc());
        std::uint32_t moved = 0, previous = 32 + size;  // root entry 0's record comes first
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            const std::uint32_t recPos = fi2fb(data, fi)->recPos;
            ASSERT_TRUE(withinOneSector(recPos, size)) << "entry " << fi << " at " << recPos;
            if (recPos != previous) ++moved;
            previous = recPos + size;
        }
        EXPECT_GT(moved, static_cast<std::uint32_t>(kEntries) * size / 512 / 2) << "records met many boundaries";
        expectValues(targetPath, 0, stride, kEntries, 0);
    }
}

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
