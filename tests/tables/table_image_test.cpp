// The table image: its head, the computed negative count, the position list in walk order, and
// records appended for stobs that had none.

#include <gtest/gtest.h>

#include "tables_fixture.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;
using stasis::test::be32;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStart = 64;

class TableImage : public stasis::test::TablesTest {
protected:
    // The Fzbuf's content, written to a memory stream to read it back.
    Bytes imageOf(const TableBuilder &table) {
        const std::uint32_t size = StpFzbufSize(fzbufOf(table));
        HostWord streamObject = host.fsbufObject(size + 64);
        auto *stream = refhost::recordOf<StasisFsbuf>(streamObject);
        StpFsbufInit(stream, 0);
        EXPECT_EQ(StpFzbufToFsbuf(fzbufOf(table), stream), 0);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(stream) + 28;
        return Bytes(bytes, bytes + size);
    }
    void putAll(const TableBuilder &table, std::initializer_list<std::int32_t> indices) {
        for (std::int32_t fi : indices) ASSERT_EQ(table.put(fi, tagged(fi), context), table.tableObject());
    }
};

TEST_F(TableImage, TheCountsAndOnePositionPerEntryInWalkOrder) {
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(stride);
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(stride, 3, 2);
        putAll(table, {0, 1, 2, 3, -1, -2, -3});
        // Entry 2 already has a record: its position is listed, nothing is written for it.
        blockOf(table, 2).recPos = 0x00ABCDEF;
        StpFzbufReset(fzbufOf(table));

        EXPECT_EQ(primitive(table, 272, tagged(-1)), tagged(0));
        EXPECT_EQ(table.headerRecord().posCountFrozen, 3);
        const Bytes image = imageOf(table);
        ASSERT_EQ(image.size(), 22u + 7 * 4);
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 6), (Bytes{0xFE, 1, 0, 3, 0, 0}));
        EXPECT_EQ(be32(image, 6), 3u);
        EXPECT_EQ(be32(image, 10), 3u);
        EXPECT_EQ(be32(image, 14), 2u);
        EXPECT_EQ(be32(image, 18), 2u);

        const std::uint32_t recordSize = stride - 4u;
        const std::int32_t order[] = {0, 1, 2, 3, -1, -2, -3};
        std::uint32_t expectedPos = kStart;
        for (std::size_t i = 0; i < std::size(order); ++i) {
            SCOPED_TRACE(order[i]);
            const std::uint32_t listed = be32(image, 22 + 4 * i);
            EXPECT_EQ(listed, blockOf(table, order[i]).recPos);
            if (order[i] == 2) {
                EXPECT_EQ(listed, 0x00ABCDEFu);
                continue;
            }
            // New stobs get records appended at the end, in walk order.
            EXPECT_EQ(listed, expectedPos);
            expectedPos += recordSize;
        }
        // The new records reached the file without a flush by the caller.
        EXPECT_EQ(fileBytes().size(), expectedPos);
    }
}

// The negative count as given or computed, and the range it must describe: an image lists one
// position per entry in use, and a thaw reads one per entry in range, so an entry in range that
// is not in use, or a negative count other than the table's, would put every later position on
// the wrong entry. Such an image is refused before anything is written: no stob record is
// appended and the Fzbuf keeps what it held.
TEST_F(TableImage, TheNegativeCountAndEveryEntryInRange) {
    struct Case {
        const char *what;
        std::int32_t posCount, negCount;
        std::initializer_list<std::int32_t> inUse;
        std::int32_t argument;
        std::int32_t status;
        std::uint32_t expectedK = 0;
        std::uint16_t flags = 0;
    };
    const Case cases[] = {
        {"no entry 0, no entry -1", 2, 2, {1, 2, -2, -3}, -1, 0, 2, 0},
        // Entry -1 is subtracted only when the table flags have it in use.
        {"entry -1 not in use", 1, 1, {0, 1, -2}, -1, 0, 1, 1},
        {"only entry -1", 0, 0, {-1}, -1, 0, 0, 2},
        {"an explicit count that agrees with the table", 1, 2, {1, -2, -3}, 2, 0, 2, 0},
        {"entry 2 of 1..3 not in use", 3, 1, {1, 3, -2}, -1, STASIS_E_NOT_IN_USE},
        {"entry -3 of -2..-3 not in use", 1, 2, {1, -2}, -1, STASIS_E_NOT_IN_USE},
        {"entry 1 not in use, entry 0 in use", 1, 0, {0}, -1, STASIS_E_NOT_IN_USE},
        {"a count above the table's", 1, 0, {1}, 5, STASIS_E_BAD_ARGUMENT},
        {"a count below the table's", 1, 2, {1, -2, -3}, 1, STASIS_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(16, c.posCount, c.negCount);
        putAll(table, c.inUse);
        if (c.status != 0) {
            fillFzbuf(table, {0x11, 0x22});
            const Bytes before = fileBytes();
            EXPECT_EQ(StpStocFreeze(stocOf(table), c.argument), c.status);
            EXPECT_EQ(StpFzbufSize(fzbufOf(table)), 2u);
            EXPECT_EQ(fileBytes(), before);
            for (std::int32_t fi : c.inUse) EXPECT_EQ(blockOf(table, fi).recPos, 0u) << fi;
            continue;
        }
        StpFzbufReset(fzbufOf(table));
        ASSERT_EQ(StpStocFreeze(stocOf(table), c.argument), 0);
        const Bytes image = imageOf(table);
        EXPECT_EQ(be32(image, 14), c.expectedK);
        EXPECT_EQ(be32(image, 18), c.expectedK);
        EXPECT_EQ(image[3], c.flags);
        EXPECT_EQ(image.size(), 22 + 4 * c.inUse.size());
    }
}

TEST_F(TableImage, AppendsToWhatTheFzbufHoldsAndStopsAtTheFirstFailure) {
    padFile(kStart);
    TableBuilder table = makeFileTable(16, 2, 0);
    putAll(table, {1, 2});
    fillFzbuf(table, {0x11, 0x22});
    ASSERT_EQ(StpStocFreeze(stocOf(table), -1), 0);
    const Bytes image = imageOf(table);
    EXPECT_EQ(image[0], 0x11);
    EXPECT_EQ(image[2], 0xFE);

    // A block size the records cannot have: the first new stob stops the walk.
    TableBuilder other = makeFileTable(16, 1, 0);
    other.headerRecord().blockSize = 16;
    putAll(other, {1});
    EXPECT_EQ(StpStocFreeze(stocOf(other), -1), STASIS_E_BLOCK_SIZE);
    EXPECT_EQ(blockOf(other, 1).recPos, 0u);
}

}  // namespace
