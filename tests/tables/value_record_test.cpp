// Value records: the layout of an appended record (class, end mark, filler), rewriting in place,
// the pair member written, strict mode's checks and the refusals. A Fzbuf that lost bytes to a
// failed allocation is in value_record_lost_bytes_test.cpp.

#include <gtest/gtest.h>

#include "value_records.h"

namespace {

using namespace stasis::test::values;
using stasis::test::be32;

// Each case gives a value's length, the class byte expected after the 0xFD mark, and the area,
// which counts every byte after the two-byte head: value, end mark and filler together. For
// example, 9 bytes in class 3 put the value at kStart+2..kStart+10, the end mark 0xDD at kStart+11
// and filler up to kStart+17, so the file ends at kStart+18.
TEST_F(ValueRecords, AnAppendedRecordIsClassedEndMarkedAndExtendedToItsClass) {
    struct Case {
        const char *what;
        std::size_t length;
        std::uint8_t sizeClass;
        std::uint32_t area;   // bytes after the two-byte head
        bool endMark;
    };
    const Case cases[] = {
        {"5 bytes in a class of 6: end mark, no filler", 5, 1, 6, true},
        {"6 bytes fill a class of 6: no end mark", 6, 1, 6, false},
        {"7 bytes are classed as 8: end mark, nothing else", 7, 2, 8, true},
        {"9 bytes in a class of 16: end mark and 6 bytes of filler", 9, 3, 16, true},
        {"empty value: class 0 of 0 bytes", 0, 0, 0, false},
        {"no class large enough: class 204, as long as the bytes", 1500, 204, 1500, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is padded to kStart so that the appended record begins exactly at kStart.
        padFile(kStart);
        TableBuilder table = makeFileTable(16);
        const Bytes value = valueOf(c.length);
        // A plain value answers falseObject. valPosNew takes the record's position, and valPos,
        // the committed position, stays 0.
        EXPECT_EQ(freezeValue(table, 1, value), host.falseObject());
        EXPECT_EQ(record().code, 0);
        EXPECT_EQ(blockOf(table, 1).valPosNew, kStart);
        EXPECT_EQ(blockOf(table, 1).valPos, 0u);

        const Bytes contents = fileBytes(table);
        // The exact size shows that nothing is written past the class area. A record's length is
        // set by its class, not by the value.
        ASSERT_EQ(contents.size(), kStart + 2 + c.area);
        EXPECT_EQ(contents[kStart], 0xFD);
        EXPECT_EQ(contents[kStart + 1], c.sizeClass);
        EXPECT_EQ(Bytes(contents.begin() + kStart + 2, contents.begin() + kStart + 2 + c.length), value);
        if (c.endMark) {
            EXPECT_EQ(contents[kStart + 2 + c.length], 0xDD);
        }
    }
}

// In the default case above, class 204 spans exactly the value's 1500 bytes. Once its bound is set
// to 2000, the record takes 2000 bytes: the end mark follows the value at offset 1500, and filler
// runs on to 2000.
TEST_F(ValueRecords, TheClassBeyondTheLastBoundGetsEndMarkAndFillerOnlyAsFarAsItsBoundReaches) {
    StpStasisMisc("pi", 0, 204, 2000, 0);  // the bound of class ruffCount, consulted as is
    padFile(kStart);
    TableBuilder table = makeFileTable(16);
    freezeValue(table, 1, valueOf(1500));
    const Bytes contents = fileBytes(table);
    ASSERT_EQ(contents.size(), kStart + 2 + 2000);
    EXPECT_EQ(contents[kStart + 1], 204);
    EXPECT_EQ(contents[kStart + 2 + 1500], 0xDD);
}

TEST_F(ValueRecords, ANewValueThatFitsTheOldClassIsRewrittenInPlace) {
    // The same steps run for every stride in kStrides, because the record layout must not depend
    // on the block stride.
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(stride);
        // Padding to 0 first empties whatever the previous stride appended, so each pass starts
        // from a file of exactly kStart bytes.
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(stride);
        freezeValue(table, 1, valueOf(15, 0x10));  // class 3 (16 bytes): 15 bytes and the end mark
        const Bytes before = fileBytes(table);

        // Smaller: the same place; the class byte and the bytes behind the new end mark stay.
        EXPECT_EQ(freezeValue(table, 1, valueOf(3, 0x70)), host.falseObject());
        EXPECT_EQ(blockOf(table, 1).valPosNew, kStart);
        // Only the value bytes and the new end mark change. 0x70..0x72 land at kStart+2..kStart+4
        // and 0xDD at kStart+5, while the class byte 3 and the old bytes from kStart+6 on stay.
        Bytes expected = before;
        for (std::size_t i = 0; i < 3; ++i) expected[kStart + 2 + i] = static_cast<std::uint8_t>(0x70 + i);
        expected[kStart + 5] = 0xDD;
        EXPECT_EQ(fileBytes(table), expected);

        // Exactly the class: no end mark.
        freezeValue(table, 1, valueOf(16, 0x40));
        EXPECT_EQ(blockOf(table, 1).valPosNew, kStart);
        const Bytes full = fileBytes(table);
        // Sixteen bytes fill class 3, so the file keeps its length. The last byte, 0x40+15 = 0x4F,
        // sits at kStart+17, where no end mark follows.
        ASSERT_EQ(full.size(), before.size());
        EXPECT_EQ(full[kStart + 2 + 15], 0x4F);

        // Grown beyond the class: appended, the old record left as it was.
        freezeValue(table, 1, valueOf(17, 0x90));
        // Seventeen bytes exceed class 3's 16, so a new record starts just past the old one at
        // kStart+18. Class 4 holds 64 bytes, so the file grows by 2+64.
        const std::uint32_t appended = kStart + 2 + 16;
        EXPECT_EQ(blockOf(table, 1).valPosNew, appended);
        const Bytes grown = fileBytes(table);
        EXPECT_EQ(Bytes(grown.begin(), grown.begin() + appended), full);
        EXPECT_EQ(grown[appended], 0xFD);
        EXPECT_EQ(grown[appended + 1], 4);  // 64 bytes
        EXPECT_EQ(grown.size(), appended + 2 + 64);
    }
}

TEST_F(ValueRecords, TheCommittedRecordIsNeverWrittenAndModeUWritesTheAlternatePair) {
    padFile(kStart);
    TableBuilder table = makeFileTable(24);
    freezeValue(table, 1, valueOf(4));
    // Commit by hand, as the save does: the record just written becomes the committed one.
    StasisStobBlockAlt &block = altOf(table, 1);
    // Moving valPosNew into valPos and clearing valPosNew leaves the block as it stands after a
    // save.
    block.valPos = block.valPosNew;
    block.valPosNew = 0;
    const Bytes committed = fileBytes(table);

    // valPos now names the committed record, so this value is not written over it, even though 4
    // bytes fit class 1. It is appended at kStart+8, just past the committed record's 2 head bytes
    // and 6 area bytes.
    freezeValue(table, 1, valueOf(4, 0x50));
    EXPECT_EQ(block.valPos, kStart);
    EXPECT_EQ(block.valPosNew, kStart + 2 + 6);
    const Bytes after = fileBytes(table);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + committed.size()), committed);

    // With mode U the next write goes to the alternate pair. valPosNew keeps the second record,
    // the third record is appended at kStart+16 into altPosNew, and altPos stays 0.
    record().mode = static_cast<std::uint16_t>(record().mode | STASIS_MODE_U);
    const std::uint32_t valPosNew = block.valPosNew;
    freezeValue(table, 1, valueOf(4, 0x60));
    EXPECT_EQ(block.valPosNew, valPosNew);
    EXPECT_EQ(block.altPosNew, kStart + 2 * (2 + 6));
    EXPECT_EQ(block.altPos, 0u);
}

TEST_F(ValueRecords, ANestedTableAnswersTrueAndEntries0AndMinus1NeedNoCheck) {
    padFile(kStart);
    TableBuilder table = makeFileTable(16);
    // Entry 2 holds a nested table, and writing a value for such an entry answers trueObject
    // instead of falseObject.
    TableBuilder inner = table.nested(8, 16);
    ASSERT_EQ(table.put(2, inner.tableObject(), context), table.tableObject());
    EXPECT_EQ(freezeValue(table, 2, valueOf(3)), host.trueObject());
    // Entries 0 and -1 are written whether or not the table flags have them in use.
    EXPECT_EQ(freezeValue(table, 0, valueOf(3)), host.falseObject());
    // A nonzero valPosNew shows that a record was written for the entry.
    EXPECT_NE(blockOf(table, 0).valPosNew, 0u);
    EXPECT_EQ(freezeValue(table, -1, valueOf(3)), host.falseObject());
    EXPECT_NE(blockOf(table, -1).valPosNew, 0u);
}

TEST_F(ValueRecords, RefusalsLeaveTheFileAndTheBlockAsTheyWere) {
    struct Case {
        const char *what;
        std::int32_t fi;
        std::uint16_t stride;
        std::uint16_t mode;
        std::uint32_t fileSize;
        std::int16_t code;
    };
    // Each refusal answers context and sets record().code. The file keeps its size and block 1's
    // valPosNew keeps its value.
    const Case cases[] = {
        {"index not in use", 9, 16, 0, kStart, STASIS_E_NOT_IN_USE},
        {"negative index not in use", -2, 16, 0, kStart, STASIS_E_NOT_IN_USE},
        {"an empty file takes no records", 1, 16, 0, 0, STASIS_E_WRITE},
        {"mode U on 12-byte blocks: no alternate pair to write", 1, 16, STASIS_MODE_U, kStart, STASIS_E_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        padFile(0);
        padFile(c.fileSize);
        TableBuilder table = makeFileTable(c.stride, 4, 0, c.mode);
        // Block 1 is copied before the call so that its valPosNew can be compared after the
        // refusal, whichever index the case names.
        const StasisStobBlock blockBefore = blockOf(table, 1);
        EXPECT_EQ(freezeValue(table, c.fi, valueOf(5)), context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(fileBytes(table).size(), c.fileSize);
        EXPECT_EQ(blockOf(table, 1).valPosNew, blockBefore.valPosNew);
        // For 16-byte blocks, block 2's flags are also checked to stay 0, so a refused write
        // spills nothing into the next block.
        if (c.stride == 16) {
            EXPECT_EQ(blockOf(table, 2).flags, 0);
        }  // the next block untouched
    }
}

TEST_F(ValueRecords, StrictModeChecksTheOldRecordsMarkAndClass) {
    struct Case {
        const char *what;
        Bytes head;   // written over the old record's first two bytes
        bool strict;
        std::int16_t code;  // 0: the rewrite goes ahead
    };
    // Under strict mode, class bytes 1 to 217 pass and 0 or 218 are refused with STASIS_E_MARKER,
    // as is a mark byte other than 0xFD. Without strict mode the head is not read at all.
    const Case cases[] = {
        {"strict, sound record", {0xFD, 3}, true, 0},
        {"strict, no value mark", {0xFE, 3}, true, STASIS_E_MARKER},
        {"strict, class 0", {0xFD, 0}, true, STASIS_E_MARKER},
        {"strict, class 218", {0xFD, 218}, true, STASIS_E_MARKER},
        {"strict, class 217 is accepted (its bound 0 sends the value to the end)", {0xFD, 217}, true, 0},
        {"not strict: the mark is not looked at", {0x00, 3}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(16, 4, 0, c.strict ? STASIS_MODE_T : 0);
        // Fifteen bytes put a class-3 record at kStart, and the case's head is then poked over its
        // first two bytes.
        freezeValue(table, 1, valueOf(15));
        poke(table, kStart, c.head);
        const Bytes before = fileBytes(table);

        fillFzbuf(table, valueOf(4, 0x30));
        // FsbufFreezeFzbufAt is called directly with the old record's position kStart, so the
        // poked head is what gets checked. It returns 0 when refused, otherwise the position of
        // the record it wrote.
        const std::uint32_t at = FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), kStart, 2);
        const Bytes after = fileBytes(table);
        if (c.code != 0) {
            EXPECT_EQ(at, 0u);
            EXPECT_EQ(record().code, c.code);
            // A refusal leaves the file byte for byte as it was.
            EXPECT_EQ(after, before);
        } else {
            EXPECT_NE(at, 0u);
            // at+2 is the first value byte, past the two-byte head.
            EXPECT_EQ(after[at + 2], 0x30);
        }
        // record().code is cleared so that one case's refusal is not seen by the next.
        record().code = 0;
    }
}

}  // namespace
