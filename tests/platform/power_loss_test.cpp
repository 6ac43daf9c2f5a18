// The power-loss simulator: what a flush made durable survives, unflushed sectors go back to
// their flushed content when the fate says so, a sector is the unit of loss, and a change of
// length is kept or lost with the writes.
#include <cerrno>

#include "platform_test_file.h"
#include "power_loss.h"

namespace stasis::platform::test {
namespace {

using stasis::test::PowerLoss;
using stasis::test::SectorFate;
constexpr std::uint32_t kSector = PowerLoss::kSectorSize;

class PowerLossTest : public PlatformFileTest {
protected:
    void writeAt(std::uint32_t position, const std::string &bytes) const {
        ASSERT_EQ(files().seek(handle(), position, SeekFrom::start), position);
        ASSERT_EQ(files().write(handle(), bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  static_cast<std::int32_t>(bytes.size()));
    }
    // The call that stops the machine fails; so does every later one.
    void stopWithFlush() const {
        EXPECT_FALSE(files().flush(handle()));
        EXPECT_EQ(files().lastError(), static_cast<std::uint32_t>(EIO));
        EXPECT_EQ(files().seek(handle(), 0, SeekFrom::start), -1);
        EXPECT_EQ(files().write(handle(), "x", 1), -1);
    }
};

TEST_F(PowerLossTest, FlushedDataSurvivesAndUnflushedSectorsGoBackWhenAllAreLost) {
    fill(std::string(3 * kSector, 'a'));
    {
        PowerLoss power(5, SectorFate::allLost);  // write, flush, two writes, then the flush stops it
        writeAt(10, "durable");
        ASSERT_TRUE(files().flush(handle()));
        // Part of sector 0 again and a write across sectors 1 and 2.
        writeAt(20, "lost");
        writeAt(kSector + 500, std::string(100, 'b'));
        stopWithFlush();
        EXPECT_TRUE(power.stopped());
        power.settle();
        EXPECT_EQ(power.unflushedSectors(), 3u);
        EXPECT_EQ(power.lostSectors(), 3u);
    }
    std::string expected(3 * kSector, 'a');
    expected.replace(10, 7, "durable");
    EXPECT_EQ(contents(), expected);
}

TEST_F(PowerLossTest, EachFateDecidesSectorBySector) {
    struct Case {
        SectorFate fate;
        std::uint64_t seed;
    };
    const Case cases[] = {{SectorFate::allKept, 0}, {SectorFate::allLost, 0}, {SectorFate::random, 1},
                          {SectorFate::random, 2}, {SectorFate::random, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << stasis::test::sectorFateName(c.fate) << " seed " << c.seed);
        fill(std::string(8 * kSector, 'a'));
        std::uint64_t lost = 0;
        {
            PowerLoss power(3, c.fate, c.seed);
            // Eight sectors in one write, one of them written a second time with 'c'.
            writeAt(0, std::string(8 * kSector, 'b'));
            writeAt(3 * kSector + 7, "c");
            stopWithFlush();
            power.settle();
            EXPECT_EQ(power.unflushedSectors(), 8u);
            lost = power.lostSectors();
        }
        const std::string now = contents();
        ASSERT_EQ(now.size(), 8 * kSector);
        std::uint64_t old = 0;
        for (std::uint32_t s = 0; s < 8; ++s) {
            // A sector is whole: its flushed content, or one of the contents it was written with.
            const std::string sector = now.substr(s * kSector, kSector);
            std::string second(kSector, 'b');
            second[7] = 'c';
            const bool valid = sector == std::string(kSector, 'a') || sector == std::string(kSector, 'b') ||
                               (s == 3 && sector == second);
            EXPECT_TRUE(valid) << "sector " << s;
            if (sector == std::string(kSector, 'a')) ++old;
            if (c.fate == SectorFate::allKept && s == 3) { EXPECT_EQ(sector, second); }
        }
        EXPECT_EQ(old, lost);
        if (c.fate == SectorFate::allKept) { EXPECT_EQ(lost, 0u); }
        if (c.fate == SectorFate::allLost) { EXPECT_EQ(lost, 8u); }
    }
}

TEST_F(PowerLossTest, AChangeOfLengthIsKeptOrLostWithTheWrites) {
    struct Case {
        SectorFate fate;
        std::uint32_t cutAt;   // 0: the file grows by an append instead
        std::size_t length;    // after the crash
    };
    const Case cases[] = {
        {SectorFate::allKept, 0, 2 * kSector + 100},
        {SectorFate::allLost, 0, kSector + 10},
        {SectorFate::allKept, 300, 300},
        {SectorFate::allLost, 300, kSector + 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << stasis::test::sectorFateName(c.fate) << " cut at " << c.cutAt);
        ASSERT_EQ(systemFiles().seek(handle(), 0, SeekFrom::start), 0);
        ASSERT_TRUE(systemFiles().setEndOfFile(handle()));
        fill(std::string(kSector + 10, 'a'));
        {
            PowerLoss power(2, c.fate);
            if (c.cutAt == 0) {
                writeAt(kSector + 10, std::string(kSector + 90, 'b'));
            } else {
                ASSERT_EQ(files().seek(handle(), c.cutAt, SeekFrom::start), c.cutAt);
                ASSERT_TRUE(files().setEndOfFile(handle()));
                writeAt(0, "z");
            }
            stopWithFlush();
        }
        const std::string now = contents();
        ASSERT_EQ(now.size(), c.length);
        const bool kept = c.fate == SectorFate::allKept;
        EXPECT_EQ(now.substr(0, 300), std::string(c.cutAt != 0 && kept ? "z" : "a") + std::string(299, 'a'));
        if (c.cutAt == 0 && kept) { EXPECT_EQ(now.substr(kSector + 10), std::string(kSector + 90, 'b')); }
        if (!kept) { EXPECT_EQ(now, std::string(kSector + 10, 'a')); }
    }
}

TEST_F(PowerLossTest, WithoutAStopEveryCallGoesThroughAndIsCounted) {
    fill("abc");
    {
        PowerLoss power;
        writeAt(1, "X");
        ASSERT_TRUE(files().flush(handle()));
        writeAt(2, "Y");
        EXPECT_FALSE(power.stopped());
        EXPECT_EQ(power.writesAndFlushes(), 3u);
    }
    EXPECT_EQ(contents(), "aXY");
}

}  // namespace
}  // namespace stasis::platform::test
