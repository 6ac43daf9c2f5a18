// The table commands of StpStasisMisc: "gi" (geometry), "gg" and "gs" (header words) and "bg"
// (stob block fields).

#include <gtest/gtest.h>

#include <cstring>

#include "stoc_fixture.h"

namespace {

using refhost::TableBuilder;

class TableCommands : public stasis::test::StocTest {};

// A header filled with a marker first, so that a refused "gi" visibly leaves it alone.
TEST_F(TableCommands, GeometryFromPageSizeAndStride) {
    struct Case {
        HostWord pageSize, stride;
        bool accepted;
        std::int16_t directCount = 0;
        std::uint16_t shift = 0, mask = 0;
        std::int16_t negThreshold = 0;
        std::uint16_t blockSize = 0;
    };
    const Case cases[] = {
        {1, 16, true, 1, 0, 0, -1, 12},
        {2, 24, true, 2, 1, 1, -2, 20},
        {64, 24, true, 64, 6, 63, -64, 20},
        {1024, 24, true, 1024, 10, 1023, -1024, 20},
        {32768, 16, true, -32768, 15, 32767, -32768, 12},  // P does not fit directCount's 16 signed bits
        {0, 16, false},
        {3, 16, false},
        {65536, 16, false},
        {0x80000000u, 24, false},
        {64, 20, false},
        {64, 12, false},
        {64, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "P=" << c.pageSize << " stride=" << c.stride);
        HostWord headerObject = host.byteObject(refhost::kTableHeaderBytes);
        auto &header = *refhost::recordOf<StasisTableHeader>(headerObject);
        std::memset(&header, 0x5A, sizeof header);
        StasisTableHeader before = header;

        EXPECT_EQ(StpStasisMisc("gi", headerObject, 77, c.pageSize, c.stride), 0);
        if (!c.accepted) {
            EXPECT_EQ(std::memcmp(&header, &before, sizeof header), 0);
            continue;
        }
        EXPECT_EQ(header.directCount, c.directCount);
        EXPECT_EQ(header.shift, c.shift);
        EXPECT_EQ(header.mask, c.mask);
        EXPECT_EQ(header.negThreshold, c.negThreshold);
        EXPECT_EQ(header.blockSize, c.blockSize);
        // The counts, flags and version are the host's.
        EXPECT_EQ(std::memcmp(&header, &before, offsetof(StasisTableHeader, directCount)), 0);
    }
}

// "gg" and "gs" reach words 0 to 8 of the header by the low 16 bits of n; a word that does not
// lie wholly inside the 38-byte header is neither read nor written.
TEST_F(TableCommands, HeaderWords) {
    TableBuilder table = makeTable(16, 24);
    StasisTableHeader &header = table.headerRecord();
    header.posCount = 11;
    header.negCount = -3;
    header.tableFlags = STASIS_TABLE_K;

    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 0, 0, 0), 11);
    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 3, 0, 0), -3);
    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 0x10000, 0, 0), 11) << "low 16 bits of n";
    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 6, 0, 0), STASIS_TABLE_K) << "tableFlags and version";
    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 7, 0, 0), 16 | (4 << 16)) << "directCount and shift";
    EXPECT_EQ(StpStasisMisc("gg", table.stoc(), 8, 0, 0), 15 | (0xFFF0 << 16)) << "mask and negThreshold";

    EXPECT_EQ(StpStasisMisc("gs", table.stoc(), 1, 0xABCD, 0), 0) << "answers the previous value";
    EXPECT_EQ(StpStasisMisc("gs", table.stoc(), 1, 0x1234, 0), 0xABCD);
    EXPECT_EQ(header.reserved1, 0x1234u);
    EXPECT_EQ(StpStasisMisc("gs", table.stoc(), 0x10000, 40, 0), 11);
    EXPECT_EQ(header.posCount, 40);

    // Past the header: word 9 would cover bytes 36 to 39 of a 38-byte object.
    const StasisTableHeader before = header;
    for (HostWord n : {9u, 10u, 0xFFFFu}) {
        EXPECT_EQ(StpStasisMisc("gg", table.stoc(), n, 0, 0), 0) << n;
        EXPECT_EQ(StpStasisMisc("gs", table.stoc(), n, 0xDEAD, 0), 0) << n;
    }
    EXPECT_EQ(std::memcmp(&header, &before, sizeof header), 0);
}

TEST_F(TableCommands, BlockFields) {
    for (int stride : {16, 24}) {
        SCOPED_TRACE(stride);
        TableBuilder table = makeTable(16, static_cast<std::uint16_t>(stride));
        table.setCounts(20, 20);
        for (std::int32_t fi : {17, -18}) {
            auto *block = reinterpret_cast<StasisStobBlockAlt *>(fi2fb(stocOf(table), fi));
            block->flags = 0xC4;
            block->recPos = 0x11111111;
            block->valPos = 0x22222222;
            block->valPosNew = 0x83333333;
            if (stride == 24) {
                block->altPos = 0x44444444;
                block->altPosNew = 0x55555555;
            }
            const bool alt = stride == 24;
            struct Case {
                HostWord selector;
                std::int32_t expected;
            };
            const Case cases[] = {
                {0, 0xC4},
                {1, 0x11111111},
                {2, 0x22222222},
                {3, static_cast<std::int32_t>(0x83333333u)},
                {4, fi < 0 ? 1 : 0},
                {5, fi < 0 ? -fi - 1 : fi},
                {6, alt ? 0x44444444 : 0},  // a 12-byte block has no alternate pair
                {7, alt ? 0x55555555 : 0},
                {8, 0},
                {0x10002, 0x22222222},      // low 16 bits of the selector
                {0xFFFFFFFFu, 0},
            };
            for (const Case &c : cases)
                EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(fi), c.selector, 0), c.expected)
                    << "fi " << fi << " selector " << c.selector;
        }
    }
}

// Selectors 4 and 5 need no block; the fields of an index whose page is not there read as 0
// instead of reading outside the Stoc or a page.
TEST_F(TableCommands, BlockFieldsOfIndicesWithoutPages) {
    TableBuilder table = makeTable(16, 24);
    EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(-1), 5, 0), 0);
    EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(-17), 5, 0), 16);
    EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(INT32_MIN), 5, 0), INT32_MAX);
    EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(INT32_MIN), 4, 0), 1);

    table.providePagesFor(40);  // grows the directory to four page numbers; pages 1 and 3 stay nil
    for (std::int32_t fi : {16, 63, -17, 64, 1 << 20, INT32_MAX, INT32_MIN}) {
        for (HostWord selector : {0u, 1u, 3u, 7u})
            EXPECT_EQ(StpStasisMisc("bg", table.stoc(), static_cast<HostWord>(fi), selector, 0), 0)
                << "fi " << fi << " selector " << selector;
    }
    blockOf(table, 40).flags = 0x80;
    EXPECT_EQ(StpStasisMisc("bg", table.stoc(), 40, 0, 0), 0x80);
}

}  // namespace
