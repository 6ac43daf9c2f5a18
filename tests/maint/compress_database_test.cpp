// The reference database compacted into a second file: the reference host opens the copy and
// reads every committed value back, and the copy takes further commits. Through the shipped
// binary; the failures injected into the compress are in compress_database_objects_test.cpp.

#include <gtest/gtest.h>

#include "compress_database_fixture.h"
#include "compress_fixture.h"
#include "refhost/database.h"

namespace {

using refhost::Database;
using stasis::test::CompressDatabase;
using stasis::test::OpenFile;
using stasis::test::withinOneSector;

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

}  // namespace
