// A reference database whose commit (a save through primitive 275) stops at each of its writes
// and flushes, every file call from that one on failing, is opened again: the open procedure puts
// the interrupted save right, every entry reads its value from before the commit or every entry
// its value from after it, and the file takes further commits.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "host_fixture.h"
#include "fault_injection.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace {

using refhost::Database;
using refhost::tagged;
using stasis::test::FaultInjector;
using stasis::test::FileCall;

constexpr std::int32_t kEntries = 12;

class Reopen : public stasis::test::BoundHost {
protected:
    Reopen() { refhost::installStandardSizeClasses(); }

    static HostWord valueFor(std::int32_t fi, int round) { return tagged(fi * 100 + round); }

    // The round whose values every entry reads, or -1 when they differ or cannot be read.
    int roundOf(Database &db) {
        int round = -1;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            const std::int32_t v = refhost::untagged(db.value(fi));
            const int r = v - fi * 100;
            if (r < 0 || r > 2 || (round != -1 && r != round)) return -1;
            round = r;
        }
        return round;
    }

    std::uint8_t saveState() const {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        std::fseek(f, STASIS_SAVE_STATE_OFFSET, SEEK_SET);
        const int c = std::fgetc(f);
        std::fclose(f);
        return static_cast<std::uint8_t>(c);
    }

    stasis::test::TempDir dir;
    std::string path = dir.file("ref.db");
};

TEST_F(Reopen, ACommitStoppedAtAnyWriteOrFlushOpensAsBeforeOrAfterIt) {
    struct Setup {
        std::uint16_t stride;
        std::uint16_t mode;
    };
    const Setup setups[] = {{16, 0}, {24, 0}, {24, STASIS_MODE_U}};
    for (const Setup &setup : setups) {
        for (FileCall kind : {FileCall::write, FileCall::flush}) {
            bool completed = false;
            for (std::uint64_t nth = 1; !completed; ++nth) {
                SCOPED_TRACE(testing::Message() << "stride " << setup.stride << " mode " << setup.mode << ", "
                                                << stasis::test::fileCallName(kind) << " " << nth
                                                << " and every later one fail");
                ASSERT_LT(nth, 200u) << "the commit never completes";
                std::remove(path.c_str());
                {
                    stasis::test::OpenFile file(path);
                    Database db(host, file.handle(), setup.mode, 8, setup.stride);
                    ASSERT_EQ(db.create(), 0);
                    db.reserve(kEntries);
                    for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 0)), 0);
                    ASSERT_EQ(db.commit(), 0);
                    for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 1)), 0);
                    ASSERT_EQ(StpFsbufFlush(db.fsbuf()), 0);
                    FaultInjector faults;
                    faults.failCallsFrom(kind, nth, EIO);
                    completed = db.commit() == 0;
                }

                int opened = -1;
                {
                    stasis::test::OpenFile file(path);
                    Database db(host, file.handle(), setup.mode, 8, setup.stride);
                    ASSERT_EQ(db.load(), kEntries);
                    EXPECT_EQ(saveState(), refhost::kSaveDone);
                    EXPECT_EQ(db.status().mode & STASIS_MODE_W, 0);
                    opened = roundOf(db);
                    EXPECT_TRUE(opened == 0 || opened == 1) << opened;
                    if (completed) {
                        EXPECT_EQ(opened, 1);
                    }
                    // The file takes the next commit.
                    for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.store(fi, valueFor(fi, 2)), 0);
                    ASSERT_EQ(db.commit(), 0);
                }
                {
                    stasis::test::OpenFile file(path);
                    Database db(host, file.handle(), setup.mode, 8, setup.stride);
                    ASSERT_EQ(db.load(), kEntries);
                    EXPECT_EQ(roundOf(db), 2);
                }
            }
        }
    }
}

}  // namespace
