// The whole store and load cycle of the reference database: values stored through the freeze
// primitives, committed with the table image as root entry 0's value, and read back into a fresh
// set of tables through "ri" and thawing.

#include <gtest/gtest.h>


#include "file_bytes.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using refhost::tagged;

class DatabaseCycle : public stasis::test::BoundHost {
protected:
    DatabaseCycle() { refhost::installStandardSizeClasses(); }
    stasis::test::TempDir dir;
    std::string path = dir.file("ref.db");
};

HostWord valueFor(const refhost::RefHost &host, std::int32_t fi, int round) {
    switch ((fi + round) % 5) {
    case 0: return host.nil();
    case 1: return host.trueObject();
    case 2: return host.falseObject();
    case 3: return tagged(fi * 1000 + round);
    default: return tagged(-fi - round * 7);
    }
}

TEST_F(DatabaseCycle, StoredValuesComeBackAfterEveryCommit) {
    constexpr std::int32_t kEntries = 150;  // several pages of 64
    // Under U (20-byte blocks only) the values go to the alternate pair and the commit saves with
    // promotion.
    const std::uint16_t modes[] = {0, STASIS_MODE_T, STASIS_MODE_M, STASIS_MODE_M | STASIS_MODE_T, STASIS_MODE_U};
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (std::uint16_t mode : modes) {
            if ((mode & STASIS_MODE_U) != 0 && stride != 24) continue;
            SCOPED_TRACE(testing::Message() << "stride " << stride << " mode " << mode);
            std::remove(path.c_str());
            stasis::test::OpenFile writing(path);
            Database db(host, writing.handle(), mode, 64, stride);
            ASSERT_EQ(db.create(), 0);
            db.reserve(kEntries);
            for (int round = 0; round < 2; ++round) {
                // The second round rewrites every value: in place where it fits, appended where not.
                for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                    ASSERT_EQ(db.store(fi, valueFor(host, fi, round)), 0) << fi;
                ASSERT_EQ(db.commit(), 0);
                EXPECT_EQ(db.status().mode & (STASIS_MODE_W | STASIS_MODE_H), 0);

                stasis::test::OpenFile reading(path);
                Database loaded(host, reading.handle(), mode, 64, stride);
                ASSERT_EQ(loaded.load(), kEntries);
                EXPECT_EQ(loaded.data().headerRecord().posCount, kEntries);
                for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
                    const StasisStobBlock *b = fi2fb(refhost::recordOf<StasisStoc>(loaded.data().stoc()), fi);
                    EXPECT_EQ(b->flags & (STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D), STASIS_STOB_V);
                    ASSERT_EQ(loaded.value(fi), valueFor(host, fi, round)) << "round " << round << " entry " << fi;
                }
            }
        }
    }
}

// An image lists the entries in use and a load reads one position per entry in range: the
// reference database stores nil in an entry reserved and never stored, so that every other entry
// reads back its own value.
TEST_F(DatabaseCycle, AnEntryInRangeNeverStoredReadsNilAndNoOtherEntryMoves) {
    stasis::test::OpenFile writing(path);
    Database db(host, writing.handle());
    ASSERT_EQ(db.create(), 0);
    db.data().setCounts(3, 1);
    ASSERT_EQ(db.store(1, tagged(1)), 0);
    ASSERT_EQ(db.store(3, tagged(3)), 0);
    ASSERT_EQ(db.store(-2, tagged(-2)), 0);
    ASSERT_EQ(db.commit(), 0);

    stasis::test::OpenFile reading(path);
    Database loaded(host, reading.handle());
    ASSERT_EQ(loaded.load(), 4);
    EXPECT_EQ(loaded.value(1), tagged(1));
    EXPECT_EQ(loaded.value(2), host.nil());
    EXPECT_EQ(loaded.value(3), tagged(3));
    EXPECT_EQ(loaded.value(-2), tagged(-2));
}

// Counts from a damaged image are checked against the file's size before the host sizes a table
// by them: the open answers a status, and allocates nothing for them.
TEST_F(DatabaseCycle, DamagedCountsAreRefusedWhenTheFileIsOpened) {
    struct Case {
        const char *what;
        std::uint32_t offset;  // in the image
        std::uint32_t count;
    };
    const Case cases[] = {
        {"a positive count of 738,197,508", 6, 738197508},
        {"a positive count of a quarter of the file's size", 6, 0},  // 0: computed below
        {"a negative side of 0x7FFFFFFF entries", 14, 0x7FFFFFFF},
        {"a negative count", 6, 0xFFFFFFF0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        std::uint32_t image = 0;
        {
            stasis::test::OpenFile writing(path);
            Database db(host, writing.handle());
            ASSERT_EQ(db.create(), 0);
            db.reserve(3);
            for (std::int32_t fi = 1; fi <= 3; ++fi) ASSERT_EQ(db.store(fi, tagged(fi)), 0);
            ASSERT_EQ(db.commit(), 0);
            image = fi2fb(refhost::recordOf<StasisStoc>(db.root().stoc()), 0)->valPos + 2;
        }
        // The list of a quarter of the file's size would end beyond the file's end.
        const std::uint32_t count =
            c.count != 0 ? c.count : static_cast<std::uint32_t>(stasis::test::readWholeFile(path).size() / 4);
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                       static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
        {
            stasis::test::OpenFile damaging(path);
            ASSERT_EQ(stasis::test::writeAt(damaging.handle(), bytes, 4, image + c.offset), 4);
        }
        stasis::test::OpenFile reading(path);
        Database loaded(host, reading.handle());
        EXPECT_LT(loaded.load(), 0);
        EXPECT_LE(loaded.data().headerRecord().posCount, 3);
    }
}

}  // namespace
