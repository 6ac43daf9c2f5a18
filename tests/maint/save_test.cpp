// The two-pass save and its selectors on real files, for both block sizes: what each writes into
// the stob records and the save-state byte, and what it leaves in memory.

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::FileStob;
using stasis::test::kStrides;
using Bytes = std::vector<std::uint8_t>;

class Save : public stasis::test::SaveTest {};

// Each round stores new values into entries 1, 3 and -2 and saves them with selector 3, under
// every stride and every mode combination; round 0 appends the records and later rounds rewrite
// them.
TEST_F(Save, TwoPassSaveCommitsEveryDirtyStobAndMarksTheFile) {
    const std::uint16_t modes[] = {0, STASIS_MODE_T, STASIS_MODE_M, STASIS_MODE_M | STASIS_MODE_T};
    for (std::uint16_t stride : kStrides) {
        for (std::uint16_t mode : modes) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << " mode " << mode);
            TableBuilder table = makeSaveTable(stride, mode);
            const std::int32_t entries[] = {1, 3, -2};
            for (int round = 0; round < 3; ++round) {
                struct Before {
                    std::uint32_t recPos, valPos, valPosNew;
                };
                std::vector<Before> before;
                for (std::int32_t fi : entries) {
                    // Contents 1, 11 and 21 differ per round, so the committed value byte shows
                    // which round's value was committed.
                    storeValue(table, fi, static_cast<std::uint8_t>(10 * round + 1));
                    const StasisStobBlock &b = blockOf(table, fi);
                    before.push_back({b.recPos, b.valPos, b.valPosNew});
                }
                // The size is taken after the values are written, so any growth it shows comes
                // only from stob records; with stride 16, round 0 adds 3 × 12 = 36 bytes.
                const std::size_t sizeBefore = fileBytes(table).size();

                ASSERT_EQ(save(table, 3), 0);
                EXPECT_EQ(record().mode & STASIS_MODE_W, 0);
                const Bytes bytes = fileBytes(table);
                EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
                // A record is appended the first time a stob is saved and rewritten in place after.
                EXPECT_EQ(bytes.size(), sizeBefore + (round == 0 ? 3u * (stride - 4u) : 0u));
                for (std::size_t i = 0; i < before.size(); ++i) {
                    const StasisStobBlock &b = blockOf(table, entries[i]);
                    EXPECT_EQ(b.flags & STASIS_STOB_D, 0);
                    // The save swaps the pair: the written new position becomes the committed one,
                    // and the old committed position becomes the slot for the next write.
                    EXPECT_EQ(b.valPos, before[i].valPosNew);
                    EXPECT_EQ(b.valPosNew, before[i].valPos);
                    if (round > 0) {
                        EXPECT_EQ(b.recPos, before[i].recPos);
                    }
                    const FileStob s = stobAt(bytes, b.recPos);
                    // The flags byte in the file keeps the low six bits of the block's flags and
                    // has bit 0x01 set.
                    EXPECT_EQ(s.flags, (b.flags & 0x3F) | 0x01);
                    EXPECT_EQ(s.valPos, b.valPos);
                    EXPECT_EQ(s.valPosNew, b.valPosNew);
                    // The third byte of a value record holds its content, so this reads back the
                    // round's value.
                    EXPECT_EQ(bytes.at(b.valPos + 2), 10 * round + 1) << "the committed value";
                }
            }
        }
    }
}

TEST_F(Save, PassOneNamesBothPositionsAndPassTwoCommitsThem) {
    for (std::uint16_t stride : kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        // The state starts as finished so that the check below shows pass 1 on its own does not
        // change it.
        TableBuilder table = makeSaveTable(stride, 0, STASIS_SAVE_STATE_FINISHED);
        storeValue(table, 2, 7);
        const StasisStobBlock written = blockOf(table, 2);
        // A recPos of 0 means the stob has no record in the file yet, so pass 1 must append one.
        ASSERT_EQ(written.recPos, 0u);
        const std::uint32_t end = static_cast<std::uint32_t>(fileBytes(table).size());

        // Pass 1 alone: the record is appended, carries D and names both positions; no marker.
        ASSERT_EQ(save(table, 101), 0);
        const std::uint32_t recPos = blockOf(table, 2).recPos;
        Bytes bytes = fileBytes(table);
        // The record lands at the old end of the file.
        EXPECT_EQ(recPos, end);
        FileStob s = stobAt(bytes, recPos);
        EXPECT_EQ(s.flags & STASIS_STOB_D, STASIS_STOB_D);
        EXPECT_EQ(s.valPos, written.valPos);
        EXPECT_EQ(s.valPosNew, written.valPosNew);
        EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
        EXPECT_EQ(resolvedPosition(bytes, recPos), written.valPos) << "0x46: the committed value";

        // Pass 2 alone rewrites that same record as committed.
        ASSERT_EQ(save(table, 102), 0);
        bytes = fileBytes(table);
        EXPECT_EQ(blockOf(table, 2).recPos, recPos);
        // The file has grown by exactly one record, so pass 2 rewrote the record that pass 1
        // appended rather than adding another.
        EXPECT_EQ(bytes.size(), end + stride - 4u);
        s = stobAt(bytes, recPos);
        EXPECT_EQ(s.flags & STASIS_STOB_D, 0);
        EXPECT_EQ(s.valPos, written.valPosNew);
        EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
    }
}

TEST_F(Save, SelectorsByTheirLowSixteenBits) {
    struct Case {
        const char *what;
        std::int32_t selector;
        bool dirty;
        std::int32_t result;
        std::uint8_t state;       // byte 15 afterwards (starts as 0)
        bool recordWritten;       // stob 1's record
    };
    // Only the low 16 bits of the selector count, so 0x10003 acts as 3 and -1 becomes 0xFFFF; an
    // unknown selector returns STASIS_E_BAD_ARGUMENT and writes neither a record nor the state
    // byte.
    const Case cases[] = {
        {"3 without dirty stobs still marks the file", 3, false, 0, STASIS_SAVE_STATE_FINISHED, false},
        {"3 above the low 16 bits acts as 3", 0x10003, true, 0, STASIS_SAVE_STATE_FINISHED, true},
        {"4 on a table without alternate versions", 4, true, 0, STASIS_SAVE_STATE_FINISHED, true},
        {"-1 is 0xFFFF", -1, true, STASIS_E_BAD_ARGUMENT, 0, false},
        {"an unknown selector", 7, true, STASIS_E_BAD_ARGUMENT, 0, false},
        {"0 rewrites only stob 0", 0, true, 0, 0, false},
        {"104 leaves the save-state byte", 104, true, 0, 0, false},
        {"105 marks the file clean", 105, true, 0, STASIS_SAVE_STATE_CLEAN, false},
        {"101 alone", 101, true, 0, 0, true},
    };
    for (std::uint16_t stride : kStrides) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << ": " << c.what);
            TableBuilder table = makeSaveTable(stride);
            if (c.dirty) storeValue(table, 1, 5);
            // The size is taken after the store, so growth compares against exactly one record of
            // stride − 4 bytes.
            const std::size_t sizeBefore = fileBytes(table).size();
            EXPECT_EQ(save(table, c.selector), c.result);
            const Bytes bytes = fileBytes(table);
            EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], c.state);
            if (c.selector == 0) {
                // Stob 0 is not in use here, yet its record is what selector 0 writes.
                EXPECT_EQ(blockOf(table, 0).recPos, sizeBefore);
                EXPECT_EQ(bytes.size(), sizeBefore + stride - 4u);
            } else {
                // A nonzero recPos is how the block shows that a record was written for it.
                EXPECT_EQ(blockOf(table, 1).recPos != 0, c.recordWritten);
                EXPECT_EQ(bytes.size(), sizeBefore + (c.recordWritten ? stride - 4u : 0u));
            }
        }
    }
}

TEST_F(Save, AFailedWalkIsReportedAsOneByThePassSelectorsAndAsItsStatusByTheSave) {
    struct Case {
        std::int32_t selector;
        std::int32_t result;
    };
    // The pass selectors 101 and 102 answer 1 for a failed walk; the full saves 3 and 4 answer
    // with the walk's status code.
    const Case cases[] = {{101, 1}, {102, 1}, {3, STASIS_E_MARKER}, {4, STASIS_E_MARKER}};
    for (std::uint16_t stride : kStrides) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << " selector " << c.selector);
            TableBuilder table = makeSaveTable(stride, STASIS_MODE_T);
            storeValue(table, 1, 5);
            storeValue(table, 2, 5);
            // The first save gives both stobs records, so the second round rewrites them in place,
            // and that rewrite is where the damaged byte is checked.
            ASSERT_EQ(save(table, 3), 0);
            storeValue(table, 1, 6);
            storeValue(table, 2, 6);
            // Stob 2's record is damaged behind the library's back: in strict mode its rewrite
            // is refused, after stob 1 has been handled.
            poke(table, blockOf(table, 2).recPos, {0xFD});
            // A copy is taken here so the block can be compared after the refused save.
            const StasisStobBlock before = blockOf(table, 2);
            // The code is cleared so that only the refused write can set STASIS_E_MARKER.
            record().code = 0;
            // The exported entry answers the walk's result; the primitive, which sees the code
            // that the refused write left, reports failure.
            EXPECT_EQ(StpStasisSave(stocOf(table), static_cast<std::uint32_t>(c.selector)), c.result);
            EXPECT_EQ(record().code, STASIS_E_MARKER);
            record().code = 0;
            // On failure the primitive answers with the context object instead of a status.
            EXPECT_EQ(primitive(table, 275, refhost::tagged(c.selector)), context);
            EXPECT_EQ(record().code, STASIS_E_MARKER);
            const StasisStobBlock &after = blockOf(table, 2);
            // The refused stob is as it was, so a repeated pass handles it again.
            EXPECT_EQ(after.flags, before.flags);
            EXPECT_EQ(after.valPos, before.valPos);
            EXPECT_EQ(after.valPosNew, before.valPosNew);
            const std::uint8_t state = fileBytes(table)[STASIS_SAVE_STATE_OFFSET];
            // Pass 2 alone handles stob 1 before it reaches stob 2, so stob 1's D is already
            // cleared; for the other selectors, W stays clear and the state byte is still the one
            // the first save left.
            if (c.selector == 102) {
                EXPECT_EQ(blockOf(table, 1).flags & STASIS_STOB_D, 0) << "handled before the failure";
            } else {
                EXPECT_EQ(record().mode & STASIS_MODE_W, 0);
                EXPECT_EQ(state, STASIS_SAVE_STATE_FINISHED) << "from the first save";
            }
        }
    }
}

TEST_F(Save, NestedTablesCachedInTheTableAreSavedWithIt) {
    for (std::uint16_t stride : kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        TableBuilder root = makeSaveTable(stride);
        // The nested table sits in the root's file and is saved through the root's save.
        TableBuilder nested = root.nested(8, stride);
        nested.setCounts(2, 0);
        storeValue(nested, 1, 9);
        // A result other than the context object means the put succeeded and the nested table is
        // cached in entry 1.
        ASSERT_NE(root.put(1, nested.tableObject(), context), context);
        // valPosNew is where the value was written before the commit; after the save it must be
        // the committed position both in memory and in the file record.
        const std::uint32_t written = blockOf(nested, 1).valPosNew;

        ASSERT_EQ(save(root, 3), 0);
        EXPECT_EQ(blockOf(nested, 1).flags & STASIS_STOB_D, 0);
        EXPECT_EQ(blockOf(nested, 1).valPos, written);
        const Bytes bytes = fileBytes(root);
        EXPECT_EQ(stobAt(bytes, blockOf(nested, 1).recPos).valPos, written);
    }
}

}  // namespace
