// Stob records: both forms byte by byte, appending and rewriting, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>

#include "tables_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::be32;
using Bytes = std::vector<std::uint8_t>;

// The size of the zero prefix the tests give the file; with nothing else in it, the first appended
// record starts here.
constexpr std::uint32_t kStart = 64;

class StobRecords : public stasis::test::TablesTest {
protected:
    // Fills block fi with positions whose bytes count up, so the expected record reads 1, 2, 3 and
    // on. The alt positions are set only when the header's block size is 20, which is checked
    // rather than the stride because the refusal test overwrites the block size.
    void fillBlock(const TableBuilder &table, std::int32_t fi, std::uint8_t flags) {
        StasisStobBlockAlt &b = altOf(table, fi);
        b.flags = flags;
        b.valPos = 0x01020304;
        b.valPosNew = 0x05060708;
        if (table.headerRecord().blockSize == 20) {
            b.altPos = 0x090A0B0C;
            b.altPosNew = 0x0D0E0F10;
        }
    }
};

TEST_F(StobRecords, BothFormsAreWrittenWholeWithTheStoredFlags) {
    struct Case {
        std::uint16_t stride;
        std::uint8_t flags;
        Bytes expected;
    };
    // Byte 1 is the form (0 for 12 bytes, 1 for 20) and byte 10 is 0. Byte 11 is the flags with
    // the top two bits dropped and bit 0 set: 0xC2 gives 0x03, 0x24 gives 0x25.
    const Case cases[] = {
        {16, 0xC2, {0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x03}},
        {16, 0x00, {0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x01}},
        {24, 0xFF, {0xFF, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x3F, 9, 10, 11, 12, 13, 14, 15, 16}},
        {24, 0x24, {0xFF, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x25, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << " flags " << int{c.flags});
        // Truncating first throws away the previous case's records, so the new one is appended at
        // 64 again.
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(c.stride);
        fillBlock(table, 1, c.flags);
        ASSERT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), 0);
        EXPECT_EQ(blockOf(table, 1).recPos, kStart);
        Bytes contents = fileBytes(table);
        ASSERT_EQ(contents.size(), kStart + c.expected.size());
        EXPECT_EQ(Bytes(contents.begin() + kStart, contents.end()), c.expected);

        // Written again over the same place, not appended.
        altOf(table, 1).valPos = 0x11223344;
        // recPos is now 64, so this call writes over the record: the file keeps its length and
        // only the valPos bytes at 66 change.
        ASSERT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), 0);
        contents = fileBytes(table);
        EXPECT_EQ(contents.size(), kStart + c.expected.size());
        EXPECT_EQ(be32(contents, kStart + 2), 0x11223344u);
    }
}

TEST_F(StobRecords, RefusalsWriteNothingAndKeepThePositions) {
    struct Case {
        const char *what;
        std::uint16_t blockSize;   // written into the header after the table is built
        std::uint32_t fileSize;
        std::uint32_t recPos;
        Bytes atRecPos;            // poked at recPos when not empty
        bool strict;
        std::int32_t result;
        std::int16_t code;
    };
    // A block size of 16 and an empty file are refused in any mode. The strict cases check the
    // record already at recPos: its first byte must be 0xFF and byte 10 must be 0, and a recPos
    // past the file's end fails the read. Only the marker refusals also set the status code.
    const Case cases[] = {
        {"block size 16", 16, kStart, 0, {}, false, STASIS_E_BLOCK_SIZE, 0},
        {"empty file", 12, 0, 0, {}, false, STASIS_E_WRITE, 0},
        {"strict: not a stob record at recPos", 12, kStart + 12, kStart,
         {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, STASIS_E_MARKER, STASIS_E_MARKER},
        {"strict: byte 10 not 0", 12, kStart + 12, kStart,
         {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1}, true, STASIS_E_MARKER, STASIS_E_MARKER},
        {"strict: recPos beyond the end of the file", 12, kStart, kStart + 100, {}, true, STASIS_E_READ, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        padFile(0);
        padFile(c.fileSize);
        TableBuilder table = makeFileTable(16, 4, 0, c.strict ? STASIS_MODE_T : 0);
        // Overwritten after building, so the blocks keep their 16-byte stride while FreezeStob
        // sees the bad size.
        table.headerRecord().blockSize = c.blockSize;
        if (!c.atRecPos.empty()) poke(table, c.recPos, c.atRecPos);
        fillBlock(table, 1, 0x80);
        blockOf(table, 1).recPos = c.recPos;
        // Taken after the poke, so it holds the planted bytes too.
        const Bytes before = fileBytes(table);
        EXPECT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), c.result);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(blockOf(table, 1).recPos, c.recPos);
        EXPECT_EQ(fileBytes(table), before);
        // The status record is shared by every case, so the code the marker cases left is cleared
        // here.
        record().code = 0;
    }
}

TEST_F(StobRecords, StrictModeRewritesASoundRecord) {
    padFile(kStart);
    TableBuilder table = makeFileTable(24, 4, 0, STASIS_MODE_T);
    fillBlock(table, 1, 0x80);
    // A record appended by this call passes the strict checks when it is rewritten; altPosNew lies
    // at offset 16 of the 20-byte form.
    ASSERT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), 0);
    altOf(table, 1).altPosNew = 77;
    ASSERT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), 0);
    EXPECT_EQ(be32(fileBytes(table), kStart + 16), 77u);
}

TEST_F(StobRecords, AppendedRecordsNeverCrossASectorAndThePaddingIsZeros) {
    // Each start puts the first record at a different place in its sector: far from the end,
    // ending exactly at it (500 + 12, 492 + 20), one byte across it, right at its start.
    const std::uint32_t starts[] = {kStart, 492, 493, 500, 501, 511, 512};
    // 120 records come to 1440 or 2400 bytes, about three or five sectors.
    constexpr std::int32_t kRecords = 120;  // several sectors of either form
    constexpr std::uint32_t kSector = 512;
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (std::uint32_t start : starts) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << " file size " << start);
            padFile(0);
            padFile(start);
            TableBuilder table = makeFileTable(stride, kRecords);
            const std::uint32_t size = table.headerRecord().blockSize;
            std::uint32_t end = start;
            for (std::int32_t fi = 1; fi <= kRecords; ++fi) {
                // Stale bytes behind the buffered data: padding taken from them would show.
                StasisFsbuf *fsbuf = fsbufOf(table);
                std::uint8_t *buffer = reinterpret_cast<std::uint8_t *>(fsbuf) + STASIS_FSBUF_HEAD_SIZE;
                std::fill(buffer + fsbuf->valid, buffer + fsbuf->capacity, std::uint8_t{0xAA});
                fillBlock(table, fi, 0x80);
                ASSERT_EQ(FreezeStob(stocOf(table), &blockOf(table, fi)), 0) << fi;
                const std::uint32_t at = blockOf(table, fi).recPos;
                EXPECT_LE(at % kSector + size, kSector) << "record " << fi << " at " << at;
                // Appended as early as the rule allows: at the end, or at the next sector.
                EXPECT_TRUE(at == end || (at % kSector == 0 && at - end < size)) << fi << ": " << at;
                // With start 501 and 20-byte records, 501 + 20 would cross 512. The first record
                // therefore goes to 512, an 11-byte gap shorter than a record, and end becomes
                // 532.
                end = at + size;
            }
            const Bytes contents = fileBytes(table);
            // The file ends with the last record: no padding is written after it.
            ASSERT_EQ(contents.size(), end);
            // Between the records nothing but zeros.
            std::uint32_t previousEnd = start;
            for (std::int32_t fi = 1; fi <= kRecords; ++fi) {
                const std::uint32_t at = blockOf(table, fi).recPos;
                for (std::uint32_t i = previousEnd; i < at; ++i) ASSERT_EQ(contents[i], 0) << "byte " << i;
                EXPECT_EQ(contents[at], 0xFF);
                previousEnd = at + size;
            }
        }
    }
}

}  // namespace
