// Alternate versions: under mode U the save moves the stobs it saves to the alternate pair, and
// selectors 4, 104 and 105 promote, drop or hide them.

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::FileStob;
using Bytes = std::vector<std::uint8_t>;

class AlternateVersions : public stasis::test::SaveTest {
protected:
    // A 20-byte table under U whose stob 1 was saved once (primary value 0x11, from before U)
    // and then written and saved again under U (alternate value 0x22).
    TableBuilder savedUnderU() {
        // Stride 24 gives the 20-byte records that carry an alternate pair; the last test uses 16,
        // which has none.
        TableBuilder table = makeSaveTable(24);
        storeValue(table, 1, 0x11);
        // The first save runs before U is set, so the value lands on the primary pair, whose
        // position is taken right after.
        EXPECT_EQ(save(table, 3), 0);
        primary_ = blockOf(table, 1).valPos;
        // OR-ing U keeps the mode's other bits as the first save left them.
        record().mode = static_cast<std::uint16_t>(record().mode | STASIS_MODE_U);
        storeValue(table, 1, 0x22);
        // Read before the second save, which moves this new position into altPos.
        alternateValue_ = altOf(table, 1).altPosNew;
        EXPECT_EQ(save(table, 3), 0);
        return table;
    }
    // Set only by savedUnderU; the promote and no-alternate tests keep their positions in locals
    // instead.
    std::uint32_t primary_ = 0, alternateValue_ = 0;
};

TEST_F(AlternateVersions, SaveUnderUMovesTheStobToItsAlternatePair) {
    TableBuilder table = savedUnderU();
    const StasisStobBlockAlt &b = altOf(table, 1);
    // O set with D clear means the stob now lives on its alternate pair and has nothing left to
    // save.
    EXPECT_EQ(b.flags & (STASIS_STOB_O | STASIS_STOB_D), STASIS_STOB_O);
    EXPECT_EQ(record().mode & STASIS_MODE_H, STASIS_MODE_H);
    EXPECT_EQ(b.altPos, alternateValue_);
    EXPECT_EQ(b.valPos, primary_);
    const Bytes bytes = fileBytes(table);
    EXPECT_EQ(stobAt(bytes, b.recPos).flags & STASIS_STOB_O, STASIS_STOB_O);
    // The file's record resolves to the alternate position even though valPos in memory still
    // names the primary one.
    EXPECT_EQ(resolvedPosition(bytes, b.recPos), alternateValue_);
}

TEST_F(AlternateVersions, PromoteMakesTheAlternateVersionThePrimaryOne) {
    TableBuilder table = makeSaveTable(24);
    storeValue(table, 1, 0x11);
    ASSERT_EQ(save(table, 3), 0);
    const std::uint32_t primary = blockOf(table, 1).valPos;
    record().mode = static_cast<std::uint16_t>(record().mode | STASIS_MODE_U);
    storeValue(table, 1, 0x22);
    const std::uint32_t written = altOf(table, 1).altPosNew;

    // Selector 4 swaps the pair: the written position becomes valPos, the old primary becomes
    // altPos, and O, D, H and W are all cleared.
    ASSERT_EQ(save(table, 4), 0);
    const StasisStobBlockAlt &b = altOf(table, 1);
    EXPECT_EQ(b.flags & (STASIS_STOB_O | STASIS_STOB_D), 0);
    EXPECT_EQ(record().mode & (STASIS_MODE_H | STASIS_MODE_W), 0);
    EXPECT_EQ(b.valPos, written);
    EXPECT_EQ(b.altPos, primary);
    const Bytes bytes = fileBytes(table);
    EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
    const FileStob s = stobAt(bytes, b.recPos);
    EXPECT_EQ(s.flags & (STASIS_STOB_O | STASIS_STOB_D), 0);
    EXPECT_EQ(s.valPos, written);
    // The stored byte is read two bytes past the value position, as in the drop test.
    EXPECT_EQ(bytes.at(written + 2), 0x22);
}

TEST_F(AlternateVersions, DropForgetsTheAlternateVersionAndLeavesTheSaveState) {
    TableBuilder table = savedUnderU();
    // Selector 104 clears O and C, sets V and H goes away; the entry reads nil in memory while the
    // file resolves back to the primary 0x11.
    ASSERT_EQ(save(table, 104), 0);
    const StasisStobBlockAlt &b = altOf(table, 1);
    EXPECT_EQ(b.flags & (STASIS_STOB_O | STASIS_STOB_C), 0);
    EXPECT_EQ(b.flags & STASIS_STOB_V, STASIS_STOB_V);
    EXPECT_EQ(fi2val(stocOf(table), 1, 0), host.nil());
    EXPECT_EQ(record().mode & STASIS_MODE_H, 0);
    const Bytes bytes = fileBytes(table);
    EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
    EXPECT_EQ(resolvedPosition(bytes, b.recPos), primary_);
    EXPECT_EQ(bytes.at(primary_ + 2), 0x11);
}

TEST_F(AlternateVersions, CleanHidesTheAlternateVersionInTheFileOnly) {
    TableBuilder table = savedUnderU();
    storeValue(table, 1, 0x33);  // dirty again, on the alternate pair
    const std::uint8_t flags = altOf(table, 1).flags;
    ASSERT_EQ(flags & (STASIS_STOB_O | STASIS_STOB_D), STASIS_STOB_O | STASIS_STOB_D);

    // Selector 105 rewrites only the file: the in-memory flags stay as captured, and the save
    // state reads CLEAN rather than FINISHED.
    ASSERT_EQ(save(table, 105), 0);
    EXPECT_EQ(altOf(table, 1).flags, flags);
    const Bytes bytes = fileBytes(table);
    EXPECT_EQ(bytes[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_CLEAN);
    const FileStob s = stobAt(bytes, altOf(table, 1).recPos);
    EXPECT_EQ(s.flags & (STASIS_STOB_O | STASIS_STOB_D), 0);
    EXPECT_EQ(s.valPos, primary_);
}

TEST_F(AlternateVersions, ATableWithoutAlternatePairKeepsItsStobsOnThePrimaryPair) {
    TableBuilder table = makeSaveTable(16);
    storeValue(table, 1, 0x11);
    const std::uint32_t written = blockOf(table, 1).valPosNew;
    // U is set here, but with 16-byte records the save still clears O and D, keeps the value on
    // the primary pair and never sets H.
    record().mode = static_cast<std::uint16_t>(record().mode | STASIS_MODE_U);
    ASSERT_EQ(save(table, 3), 0);
    const StasisStobBlock &b = blockOf(table, 1);
    EXPECT_EQ(b.flags & (STASIS_STOB_O | STASIS_STOB_D), 0);
    EXPECT_EQ(record().mode & STASIS_MODE_H, 0);
    EXPECT_EQ(b.valPos, written);
    EXPECT_EQ(blockOf(table, 2).flags, 0) << "the next block is untouched";
}

}  // namespace
