// Thawing: version-1 and version-0 images written byte by byte into a file, the stob records they
// name, strict mode, unknown versions, short files and "ri".

#include <gtest/gtest.h>

#include <algorithm>

#include "tables_fixture.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kImageAt = 64;

void appendBE32(Bytes &bytes, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes imageV1(std::uint16_t flags, std::int32_t pos, std::int32_t neg, const std::vector<std::uint32_t> &list) {
    Bytes b{0xFE, 1, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0, 0};
    appendBE32(b, static_cast<std::uint32_t>(pos));
    appendBE32(b, static_cast<std::uint32_t>(pos));
    appendBE32(b, static_cast<std::uint32_t>(neg));
    appendBE32(b, static_cast<std::uint32_t>(neg));
    for (std::uint32_t p : list) appendBE32(b, p);
    return b;
}

// A stob record of `size` bytes whose positions are derived from `seed`.
Bytes stobRecord(std::uint32_t size, std::uint8_t flags, std::uint32_t seed) {
    Bytes b{0xFF, static_cast<std::uint8_t>(size == 20 ? 1 : 0)};
    appendBE32(b, seed);
    appendBE32(b, seed + 1);
    b.push_back(0);
    b.push_back(flags);
    if (size == 20) {
        appendBE32(b, seed + 2);
        appendBE32(b, seed + 3);
    }
    return b;
}

class Thaw : public stasis::test::TablesTest {
protected:
    // Writes `image` at 64 and `records` after it; the table's Fsbuf stands at the image.
    TableBuilder tableOver(std::uint16_t stride, const Bytes &image, const Bytes &records = {},
                           std::uint16_t mode = 0) {
        padFile(0);
        TableBuilder table = makeFileTable(stride, 0, 0, mode);
        // Sized once and filled by copy: GCC 12 sees a false array-bounds overrun in an insert
        // after a sized construction.
        Bytes contents(kImageAt + image.size() + records.size(), 0);
        std::copy(image.begin(), image.end(), contents.begin() + kImageAt);
        std::copy(records.begin(), records.end(), contents.begin() + kImageAt + static_cast<std::ptrdiff_t>(image.size()));
        poke(table, 0, contents);
        StpFsbufSetPos(fsbufOf(table), kImageAt);
        return table;
    }
    std::int32_t thawNumbers(const TableBuilder &t) { return refhost::untagged(primitive(t, 273)); }
    // Provides the pages the thawed counts need, as the host does, and reads the stobs.
    HostWord thawStobs(TableBuilder &t) {
        const StasisTableHeader &h = t.headerRecord();
        t.setCounts(h.posCount, h.negCount);
        return primitive(t, 274);
    }
};

TEST_F(Thaw, AVersion1ImageGivesEveryEntryInRangeItsRecord) {
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(stride);
        const std::uint32_t size = stride - 4u;
        const std::uint32_t recordsAt = kImageAt + 22 + 5 * 4;
        std::vector<std::uint32_t> list;
        Bytes records;
        const std::uint8_t flags[] = {0x01, 0x03, 0xFF, 0x05, 0x08};
        for (std::uint32_t i = 0; i < 5; ++i) {
            list.push_back(recordsAt + i * size);
            const Bytes r = stobRecord(size, flags[i], 1000 * (i + 1));
            records.insert(records.end(), r.begin(), r.end());
        }
        TableBuilder table = tableOver(stride, imageV1(0x0003, 2, 1, list), records);
        ASSERT_EQ(thawNumbers(table), 0);
        const StasisTableHeader &h = table.headerRecord();
        EXPECT_EQ(h.version, 1);
        EXPECT_EQ(h.tableFlags, 3);
        EXPECT_EQ(h.posCount, 2);
        EXPECT_EQ(h.negCount, 1);
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), kImageAt + 22);

        ASSERT_EQ(thawStobs(table), tagged(5));
        const std::int32_t order[] = {0, 1, 2, -1, -2};
        for (std::uint32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(order[i]);
            const StasisStobBlockAlt &b = altOf(table, order[i]);
            EXPECT_EQ(b.recPos, list[i]);
            EXPECT_EQ(b.flags, (flags[i] & 0x3F) | 0x80);  // V set, C clear: 0xFF gives 0xBF
            EXPECT_EQ(b.valPos, 1000 * (i + 1));
            EXPECT_EQ(b.valPosNew, 1000 * (i + 1) + 1);
            if (stride == 24) {
                EXPECT_EQ(b.altPos, 1000 * (i + 1) + 2);
                EXPECT_EQ(b.altPosNew, 1000 * (i + 1) + 3);
            }
        }
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), recordsAt + 5 * size);
    }
}

TEST_F(Thaw, ARecordIsReadAsLongAsTheTablesBlocksWhateverItsFormByteSays) {
    const Bytes longRecord = stobRecord(20, 0x02, 500);
    TableBuilder table = tableOver(16, imageV1(0x0001, 0, 0, {kImageAt + 26}), longRecord);
    ASSERT_EQ(thawNumbers(table), 0);
    ASSERT_EQ(thawStobs(table), tagged(1));
    EXPECT_EQ(blockOf(table, 0).valPos, 500u);
    EXPECT_EQ(blockOf(table, 1).flags, 0);  // the next block received nothing
    EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), kImageAt + 26 + 12);
}

TEST_F(Thaw, ANegativeNegCountAdmitsNoEntryBelowMinus1) {
    TableBuilder table = tableOver(16, imageV1(0x0000, 1, -3, {kImageAt + 26}), stobRecord(12, 0, 9));
    ASSERT_EQ(thawNumbers(table), 0);
    EXPECT_EQ(table.headerRecord().negCount, -3);
    table.providePagesFor(1);
    EXPECT_EQ(primitive(table, 274), tagged(1));
    EXPECT_EQ(blockOf(table, 1).valPos, 9u);
}

TEST_F(Thaw, VersionsStrictModeAndShortData) {
    struct Case {
        const char *what;
        Bytes image;
        std::uint16_t mode;
        std::int32_t numbers;
        std::int32_t stobs;   // checked only when the head was read
        std::int16_t code;
    };
    const Bytes badRecord = {0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes badRecordImage = imageV1(0x0001, 0, 0, {kImageAt + 26});
    badRecordImage.insert(badRecordImage.end(), badRecord.begin(), badRecord.end());
    Bytes version2 = imageV1(0, 0, 0, {});
    version2[1] = 2;
    Bytes noMark = imageV1(0, 0, 0, {});
    noMark[0] = 0x00;
    const Bytes emptyImage = imageV1(0, 0, 0, {});
    const Case cases[] = {
        {"version 2, not strict", version2, 0, 0, STASIS_E_TABLE_VERSION, 0},
        {"version 2, strict", version2, STASIS_MODE_T, STASIS_E_MARKER, 0, 0},
        {"no image mark, not strict: read as it comes", noMark, 0, 0, 0, 0},
        {"no image mark, strict", noMark, STASIS_MODE_T, STASIS_E_MARKER, 0, 0},
        {"strict: not a stob record", badRecordImage, STASIS_MODE_T, 0, STASIS_E_MARKER, STASIS_E_MARKER},
        {"not strict: the record mark is not looked at", badRecordImage, 0, 0, 1, 0},
        {"one byte of image", {0xFE}, 0, STASIS_E_READ, 0, 0},
        {"head cut short", Bytes(emptyImage.begin(), emptyImage.begin() + 21), 0,
         STASIS_E_READ, 0, 0},
        // The counts call for more positions than the file holds: refused before the host is
        // given counts to provide pages for.
        {"position list cut short", Bytes{0xFE, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0, STASIS_E_READ, 0, 0},
        {"record beyond the end of the file", imageV1(0x0001, 0, 0, {0x7000}), 0, 0, STASIS_E_READ, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableBuilder table = tableOver(16, c.image, {}, c.mode);
        ASSERT_EQ(thawNumbers(table), c.numbers);
        if (c.numbers != 0) continue;
        const HostWord answer = thawStobs(table);
        if (c.code != 0) {
            EXPECT_EQ(answer, context);  // primitive 274 fails on the code
            EXPECT_EQ(record().code, c.code);
        } else {
            EXPECT_EQ(answer, tagged(c.stobs));
        }
        record().code = 0;
    }
}

// Version 0: entry 0's position, two frozen integers (the second is n), n positions, two frozen
// integers (the second is m), entry -1's position, m positions.
Bytes imageV0(std::uint32_t entry0, const Bytes &frozenN, const std::vector<std::uint32_t> &positive,
              const Bytes &frozenM, std::uint32_t entryMinus1, const std::vector<std::uint32_t> &negative) {
    Bytes b{0xFE, 0};
    appendBE32(b, entry0);
    b.push_back(0x83);  // the skipped integer: 0
    b.insert(b.end(), frozenN.begin(), frozenN.end());
    for (std::uint32_t p : positive) appendBE32(b, p);
    b.push_back(0x84);  // the skipped integer: 1
    b.insert(b.end(), frozenM.begin(), frozenM.end());
    appendBE32(b, entryMinus1);
    for (std::uint32_t p : negative) appendBE32(b, p);
    return b;
}

TEST_F(Thaw, AVersion0ImageKeepsElementsForEntries0AndMinus1) {
    // n = 2 (0x85), m = 1 (0x84); entry 0 absent (0), entry -1 present.
    const std::uint32_t recordsAt = 200;
    const std::vector<std::uint32_t> positive = {recordsAt, recordsAt + 12};
    const std::vector<std::uint32_t> negative = {recordsAt + 36};
    Bytes image = imageV0(0, {0x85}, positive, {0x84}, recordsAt + 24, negative);
    image.resize(recordsAt - kImageAt, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Bytes r = stobRecord(12, 0x04, 10 * (i + 1));
        image.insert(image.end(), r.begin(), r.end());
    }
    TableBuilder table = tableOver(16, image);
    table.headerRecord().tableFlags = 0;
    ASSERT_EQ(thawNumbers(table), 0);
    const StasisTableHeader &h = table.headerRecord();
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.tableFlags, STASIS_TABLE_K);  // entry 0's zero element leaves bit 0 as it was
    EXPECT_EQ(h.posCount, 2);
    EXPECT_EQ(h.posCountFrozen, 2);
    EXPECT_EQ(h.negCount, 1);
    EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), kImageAt + 2);

    ASSERT_EQ(thawStobs(table), tagged(4));
    EXPECT_EQ(blockOf(table, 1).valPos, 10u);
    EXPECT_EQ(blockOf(table, 2).valPos, 20u);
    EXPECT_EQ(blockOf(table, -1).valPos, 30u);
    EXPECT_EQ(blockOf(table, -2).valPos, 40u);
    EXPECT_EQ(blockOf(table, -2).flags, 0x84);
    EXPECT_EQ(blockOf(table, 0).recPos, 0u);
}

// The host provides pages for the counts that primitive 273 reads. An image lists one position
// per entry in range, so counts whose list would run past the end of the file come from a damaged
// image: they are refused, and the header keeps the counts it had.
TEST_F(Thaw, CountsWhoseListRunsPastTheEndOfTheFileAreRefused) {
    struct Case {
        const char *what;
        Bytes image;
        std::int32_t numbers;
    };
    const Case cases[] = {
        {"738,197,508 positive entries", imageV1(0, 738197508, 0, {kImageAt + 26}), STASIS_E_READ},
        {"0x7FFFFFFF negative entries", imageV1(0, 1, 0x7FFFFFFF, {kImageAt + 26}), STASIS_E_READ},
        {"entries 0 and -1 without their elements", imageV1(0x0003, 1, 0, {kImageAt + 26}), STASIS_E_READ},
        {"a list that ends with the file", imageV1(0x0003, 1, 0, {1, 2, 3}), 0},
        {"version 0, three entries below -1 without their elements",
         imageV0(0, {0x85}, {1, 2}, {0x86}, 0, {}), STASIS_E_READ},
        {"version 0, a list that ends with the file", imageV0(0, {0x85}, {1, 2}, {0x86}, 0, {1, 2, 3}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableBuilder table = tableOver(16, c.image);
        EXPECT_EQ(thawNumbers(table), c.numbers);
        if (c.numbers == 0) continue;
        EXPECT_EQ(table.headerRecord().negCount, 0);
        if (c.image[1] == 0) continue;  // version 0 takes n before it reads m
        EXPECT_EQ(table.headerRecord().posCount, 0);
        EXPECT_EQ(table.headerRecord().tableFlags, 0);
    }
}

TEST_F(Thaw, AVersion0CountInTwoByteFormSkipsItsPositions) {
    // n = 100 as A8 64: the head skips 400 bytes of positions to reach m.
    const std::vector<std::uint32_t> positive(100, 0);
    TableBuilder table = tableOver(16, imageV0(5, {0xA8, 0x64}, positive, {0x86}, 0, {0, 0, 0}));
    table.headerRecord().tableFlags = 0;
    ASSERT_EQ(thawNumbers(table), 0);
    EXPECT_EQ(table.headerRecord().posCount, 100);
    EXPECT_EQ(table.headerRecord().negCount, 3);
    EXPECT_EQ(table.headerRecord().tableFlags, STASIS_TABLE_S);
}

TEST_F(Thaw, RiReadsEntry0sRecordOnlyForMinus1) {
    TableBuilder table = tableOver(24, stobRecord(20, 0x06, 4000));
    table.headerRecord().tableFlags = STASIS_TABLE_K;
    EXPECT_EQ(StpStasisMisc("ri", table.stoc(), 5, kImageAt, 0), 0);
    EXPECT_EQ(table.headerRecord().tableFlags, STASIS_TABLE_K);
    EXPECT_EQ(blockOf(table, 0).recPos, 0u);

    EXPECT_EQ(StpStasisMisc("ri", table.stoc(), static_cast<HostWord>(-1), kImageAt, 0), 0);
    EXPECT_EQ(table.headerRecord().tableFlags, STASIS_TABLE_S);
    EXPECT_EQ(altOf(table, 0).recPos, kImageAt);
    EXPECT_EQ(altOf(table, 0).flags, 0x86);
    EXPECT_EQ(altOf(table, 0).altPosNew, 4003u);

    // A position past the end: the failure is not reported.
    EXPECT_EQ(StpStasisMisc("ri", table.stoc(), static_cast<HostWord>(-1), 0x10000, 0), 0);
    EXPECT_EQ(altOf(table, 0).recPos, 0x10000u);
}

}  // namespace

namespace {

TEST_F(Thaw, ABlockSizeTooSmallForTheFieldsReadsNothing) {
    TableBuilder table = tableOver(16, imageV1(0x0001, 0, 0, {kImageAt + 26}), stobRecord(12, 0x02, 500));
    ASSERT_EQ(thawNumbers(table), 0);
    table.headerRecord().blockSize = 8;
    const std::uint32_t before = StpFsbufGetPos(fsbufOf(table));
    EXPECT_EQ(primitive(table, 274), tagged(STASIS_E_BLOCK_SIZE));
    EXPECT_EQ(blockOf(table, 0).valPos, 0u);
    EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), before + 4);  // only the position element was taken
}

}  // namespace

namespace {

// A table larger than the Fsbuf's 4096-byte buffer: entries 0, 1..600, -1 and -2..-301 over pages
// of 8, with a position list whose elements straddle buffer loads and records laid out out of walk
// order, so that some lie in the buffer, some behind it and some across its end.
struct LargeImage {
    static constexpr std::int32_t kPos = 600;
    static constexpr std::int32_t kNeg = 300;
    static constexpr std::uint32_t kEntries = 1 + kPos + 1 + kNeg;
    std::vector<std::int32_t> order;      // walk order
    std::vector<std::uint32_t> list;      // recPos of each entry in walk order
    Bytes image;
    Bytes records;
    std::uint32_t recordsAt = 0;
    std::uint32_t lastRecordEnd = 0;

    explicit LargeImage(std::uint32_t size) {
        order.push_back(0);
        for (std::int32_t fi = 1; fi <= kPos; ++fi) order.push_back(fi);
        order.push_back(-1);
        for (std::int32_t fi = -2; fi >= -(kNeg + 1); --fi) order.push_back(fi);
        recordsAt = kImageAt + 22 + kEntries * 4;
        // Slot k of the records holds the record of walk entry slotOf(k): every 7th entry's record
        // is swapped with one far behind, the rest stay in order.
        std::vector<std::uint32_t> slotOf(kEntries);
        for (std::uint32_t i = 0; i < kEntries; ++i) slotOf[i] = i;
        for (std::uint32_t i = 7; i + 400 < kEntries; i += 7 * 13) std::swap(slotOf[i], slotOf[i + 400]);
        list.resize(kEntries);
        for (std::uint32_t i = 0; i < kEntries; ++i) list[i] = recordsAt + slotOf[i] * size;
        records.resize(std::size_t{kEntries} * size);
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const Bytes r = stobRecord(size, static_cast<std::uint8_t>(i), 100 * i);
            std::copy(r.begin(), r.end(), records.begin() + static_cast<std::ptrdiff_t>(slotOf[i] * size));
        }
        image = imageV1(0x0003, kPos, kNeg, list);
        lastRecordEnd = list.back() + size;
    }
};

TEST_F(Thaw, ATableLargerThanTheBufferGetsEveryRecordWhereverItLies) {
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(stride);
        const std::uint32_t size = stride - 4u;
        const LargeImage large(size);
        TableBuilder table = tableOver(stride, large.image, large.records);
        ASSERT_EQ(thawNumbers(table), 0);
        ASSERT_EQ(thawStobs(table), tagged(static_cast<std::int32_t>(LargeImage::kEntries)));
        for (std::uint32_t i = 0; i < LargeImage::kEntries; ++i) {
            SCOPED_TRACE(large.order[i]);
            const StasisStobBlockAlt &b = altOf(table, large.order[i]);
            ASSERT_EQ(b.recPos, large.list[i]);
            ASSERT_EQ(b.flags, (i & 0x3F) | 0x80);
            ASSERT_EQ(b.valPos, 100 * i);
            ASSERT_EQ(b.valPosNew, 100 * i + 1);
            if (stride == 24) {
                ASSERT_EQ(b.altPos, 100 * i + 2);
                ASSERT_EQ(b.altPosNew, 100 * i + 3);
            }
        }
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), large.lastRecordEnd);
    }
}

TEST_F(Thaw, ALargeTableStopsAtTheFirstFailureWithTheBlocksBeforeItFilled) {
    const std::uint32_t size = 12;
    {
        SCOPED_TRACE("position list ends within an element, three buffer loads in");
        const LargeImage large(size);
        const std::size_t cut = 22 + 700 * 4 + 2;  // element 700 is cut after 2 bytes
        // Cut once the counts are read (which check the whole list against the file's size).
        TableBuilder table = tableOver(16, large.image);
        ASSERT_EQ(thawNumbers(table), 0);
        padFile(static_cast<std::uint32_t>(kImageAt + cut));
        ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);  // what the buffer holds of the list is gone
        EXPECT_EQ(thawStobs(table), tagged(STASIS_E_READ));
        EXPECT_EQ(altOf(table, large.order[699]).recPos, large.list[699]);
        EXPECT_EQ(altOf(table, large.order[700]).recPos, 0u);
        EXPECT_EQ(altOf(table, large.order[0]).flags, 0);  // no record was read
    }
    {
        SCOPED_TRACE("strict: a record without its mark in the middle of a buffer load");
        LargeImage large(size);
        const std::uint32_t bad = 500;
        large.records[large.list[bad] - large.recordsAt] = 0xFE;
        TableBuilder table = tableOver(16, large.image, large.records, STASIS_MODE_T);
        ASSERT_EQ(thawNumbers(table), 0);
        EXPECT_EQ(thawStobs(table), context);
        EXPECT_EQ(record().code, STASIS_E_MARKER);
        EXPECT_EQ(altOf(table, large.order[bad - 1]).valPos, 100 * (bad - 1));
        EXPECT_EQ(altOf(table, large.order[bad]).valPos, 0u);
        EXPECT_EQ(altOf(table, large.order[LargeImage::kEntries - 1]).recPos, large.list.back());
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), large.list[bad] + size);
        record().code = 0;
    }
    {
        SCOPED_TRACE("the file ends within a record");
        const LargeImage large(size);
        const std::uint32_t cutAt = large.list[800] - large.recordsAt + 5;
        const Bytes records(large.records.begin(), large.records.begin() + cutAt);
        // The first entry in walk order whose record does not end within the file; with the
        // swapped records that is one before entry 800.
        std::uint32_t cutEntry = 0;
        while (large.list[cutEntry] + size <= large.recordsAt + cutAt) ++cutEntry;
        ASSERT_LT(cutEntry, 800u);
        TableBuilder table = tableOver(16, large.image, records);
        ASSERT_EQ(thawNumbers(table), 0);
        EXPECT_EQ(thawStobs(table), tagged(STASIS_E_READ));
        EXPECT_EQ(altOf(table, large.order[cutEntry - 1]).valPos, 100 * (cutEntry - 1));
        EXPECT_EQ(altOf(table, large.order[cutEntry]).valPos, 0u);
        EXPECT_EQ(StpFsbufGetPos(fsbufOf(table)), large.list[cutEntry]);
    }
}

}  // namespace
