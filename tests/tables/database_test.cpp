// The whole store and load cycle of the reference database: values stored through the freeze
// primitives, committed with the table image as root entry 0's value, and read back into a fresh
// set of tables through "ri" and thawing.

#include <gtest/gtest.h>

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

}  // namespace
