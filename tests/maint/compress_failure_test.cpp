// How the compress fails: tables it refuses before writing anything, damaged or short source
// files, and buffer sizes whose chunk arithmetic wraps. Through the shipped binary; no memory and
// a target that cannot take the copy need the library's objects (compress_failure_objects_test.cpp).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "compress_failure_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::CompressFailure;
using Bytes = std::vector<std::uint8_t>;

// Refusals that need no file: nothing is written to the target and no block changes.
TEST_F(CompressFailure, TablesThatCannotBeCompressedAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char *name;
        std::function<void(TableBuilder &)> spoil;
        std::function<HostWord(TableBuilder &)> target;
        std::int32_t status;
    };
    const auto normalTarget = [this](TableBuilder &) { return targetObject; };
    const Case cases[] = {
        {"a stob in use without a value position",
         [this](TableBuilder &table) {
             primitive(table, 268, refhost::tagged(5), refhost::tagged(3));
             // The host drops the value it never wrote: no longer dirty, still in use.
             StpStocCacheCtrl(refhost::recordOf<StasisStoc>(table.stoc()), 3, host.nil(), 5, 0);
         },
         normalTarget, STASIS_E_MARKER},
        // The copy keeps committed values only, and the table would describe the copy: a value
        // stored since the last save would be lost from both files.
        {"a value written and not committed", [this](TableBuilder &table) { storeValue(table, 1, 0x12); },
         normalTarget, STASIS_E_UNCOMMITTED},
        {"a value written and not committed in a nested table",
         [this](TableBuilder &) { storeValue(*nested_, 1, 0x22); }, normalTarget, STASIS_E_UNCOMMITTED},
        {"a value stored and not written", [this](TableBuilder &table) { primitive(table, 268, refhost::tagged(5), refhost::tagged(4)); },
         normalTarget, STASIS_E_UNCOMMITTED},
        {"a nested table that is not cached",
         [](TableBuilder &table) {
             fi2fb(refhost::recordOf<StasisStoc>(table.stoc()), 2)->flags &= static_cast<std::uint8_t>(~STASIS_STOB_C);
         },
         normalTarget, STASIS_E_NOT_CACHED},
        {"the source as the target", [](TableBuilder &) {},
         [](TableBuilder &table) { return table.parts().fsbuf; }, STASIS_E_BAD_ARGUMENT},
        // Two handles of one file carry different numbers: the target's writes from offset 0
        // would still overwrite the source.
        {"a second handle of the source file as the target", [](TableBuilder &) {},
         [this](TableBuilder &) { return fsbufOnASecondHandleOfTheSource(); }, STASIS_E_BAD_ARGUMENT},
        {"a small integer as the target", [](TableBuilder &) {},
         [](TableBuilder &) { return refhost::tagged(7); }, STASIS_E_BAD_ARGUMENT},
        {"a byte object too small for an Fsbuf", [](TableBuilder &) {},
         [this](TableBuilder &) { return host.byteObject(20); }, STASIS_E_BAD_ARGUMENT},
    };
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", stride " << stride);
            TableBuilder table = makeSavedTable(stride);
            c.spoil(table);
            const StasisStobBlockAlt before = altOf(table, 1);
            const Bytes source = fileBytes(table);

            EXPECT_EQ(compress(table, c.target(table)), c.status);
            EXPECT_TRUE(targetBytes().empty());
            EXPECT_EQ(fileBytes(table), source);
            const StasisStobBlockAlt after = altOf(table, 1);
            EXPECT_EQ(after.recPos, before.recPos);
            EXPECT_EQ(after.valPos, before.valPos);
        }
    }
}

TEST_F(CompressFailure, DamagedOrShortSourceRecords) {
    struct Case {
        const char *name;
        std::function<void(TableBuilder &)> damage;
        std::int32_t status;
    };
    const auto valPosOf = [](TableBuilder &table) { return fi2fb(refhost::recordOf<StasisStoc>(table.stoc()), 1)->valPos; };
    const Case cases[] = {
        {"a value record without its mark",
         [=, this](TableBuilder &table) { poke(table, valPosOf(table), {0xFE}); }, STASIS_E_MARKER},
        {"class 0", [=, this](TableBuilder &table) { poke(table, valPosOf(table) + 1, {0}); },
         STASIS_E_MARKER},
        {"a class beyond those in use",
         [=, this](TableBuilder &table) { poke(table, valPosOf(table) + 1, {230}); }, STASIS_E_MARKER},
        {"a record cut short by the end of the file",
         [=, this](TableBuilder &table) {
             ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
             padFile(valPosOf(table) + 5);
         },
         STASIS_E_READ},
        {"a file shorter than its head",
         [this](TableBuilder &table) {
             ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
             padFile(20);
         },
         STASIS_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableBuilder table = makeSaveTable(24);
        storeBytes(table, 1, Bytes(40, 0x11));  // class 4: 64 bytes
        ASSERT_EQ(save(table, 3), 0);
        c.damage(table);
        EXPECT_EQ(compress(table), c.status);
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        StpFsbufInit(target(), targetFile.handle());
    }
}

// The copy moves the smaller FsbufMaxAssume at a time. That value is 16 bits wide: a buffer of
// 131076 bytes gives 0, which must not stall the copy; small buffers give small chunks.
TEST_F(CompressFailure, EveryBufferSizeGivesTheSameCopy) {
    const auto makeSource = [this] {
        TableBuilder table = makeSaveTable(24);
        storeValue(table, 1, 0x11);
        storeBytes(table, 3, Bytes(700, 0x33));  // class 5: 1024 bytes
        EXPECT_EQ(save(table, 3), 0);
        return table;
    };
    ASSERT_EQ(compress(makeSource()), 0);
    const Bytes reference = targetBytes();
    ASSERT_EQ(reference.size(), 32u + 2 * 20 + (2 + 6) + (2 + 1024));
    const std::uint32_t capacities[] = {40, 100, 131076, 131077, 262144};
    for (std::uint32_t capacity : capacities) {
        SCOPED_TRACE(testing::Message() << "target capacity " << capacity);
        // The blocks describe the last target: the source is written again.
        TableBuilder table = makeSource();
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        targetObject = makeTarget(capacity);
        ASSERT_EQ(compress(table), 0);
        EXPECT_EQ(targetBytes(), reference);
    }
}

}  // namespace
