// A save over records that lie apart from one another, each beside its stob's value record: the
// passes rewrite the records that follow closely within one buffer load and write them back
// together, and nothing else in the file changes; records far apart, and the records of a shared
// database, are written one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "fault_injection.h"
#include "save_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::FileStob;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kEntries = 300;
constexpr std::uint32_t kBufferBytes = 4096;  // the fixture's Fsbuf

class RecordRuns : public stasis::test::SaveTest {
protected:
    // `bytes` bytes of `content` as the value of `fi` (the stob becomes dirty).
    void writeValue(const TableBuilder &table, std::int32_t fi, std::uint32_t bytes, std::uint8_t content) {
        primitive(table, 268, refhost::tagged(content), refhost::tagged(fi));
        fillFzbuf(table, Bytes(bytes, content));
        record().code = 0;
        primitive(table, 271, refhost::tagged(fi));
        ASSERT_EQ(record().code, 0) << "writing the value of " << fi;
    }

    // A table of kEntries stobs, each with a first value of `valueBytes` bytes and its record
    // right behind it, saved; then second values, appended after everything. Every stob is dirty.
    TableBuilder spreadTable(std::uint16_t stride, std::uint32_t valueBytes, std::uint16_t mode) {
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(stride, kEntries, 0, mode);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            writeValue(table, fi, valueBytes, 1);
            EXPECT_EQ(FreezeStob(stocOf(table), &blockOf(table, fi)), 0);
        }
        EXPECT_EQ(save(table, 3), 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) writeValue(table, fi, valueBytes, 2);
        return table;
    }

    // Every record commits the second value and keeps the first as the next write's place; the
    // file is `before` apart from the records and the save-state byte.
    void expectSecondValuesCommitted(const TableBuilder &table, const Bytes &before, const Bytes &after) {
        Bytes expected = before;
        expected[STASIS_SAVE_STATE_OFFSET] = STASIS_SAVE_STATE_FINISHED;
        const std::uint32_t recordBytes = refhost::recordOf<StasisTableHeader>(table.header())->blockSize;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            const StasisStobBlock &b = blockOf(table, fi);
            const FileStob s = stobAt(after, b.recPos);
            EXPECT_EQ(s.flags & STASIS_STOB_D, 0) << fi;
            EXPECT_EQ(s.valPos, b.valPos) << fi;
            EXPECT_EQ(s.valPosNew, b.valPosNew) << fi;
            EXPECT_EQ(after.at(s.valPos + 2), 2) << fi;
            EXPECT_EQ(after.at(s.valPosNew + 2), 1) << fi;
            std::copy_n(after.begin() + b.recPos, recordBytes, expected.begin() + b.recPos);
        }
        EXPECT_TRUE(after == expected) << "bytes outside the records and the save-state byte changed";
    }
};

TEST_F(RecordRuns, RecordsApartAreRewrittenAndNothingElseInTheFileChanges) {
    struct Case {
        const char *name;
        std::uint32_t valueBytes;  // the record of each stob follows its first value record
        std::uint16_t mode;
        bool refills;  // whether the passes read the file around the records
    };
    const Case cases[] = {
        {"a few bytes between records", 30, 0, true},
        {"strict mode", 30, STASIS_MODE_T, true},
        {"a shared database", 30, STASIS_MODE_M, false},
        {"values above an eighth of the buffer between records", 1000, 0, false},
    };
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", stride " << stride);
            TableBuilder table = spreadTable(stride, c.valueBytes, c.mode);
            const Bytes before = fileBytes(table);
            ASSERT_GT(before.size(), 3 * kBufferBytes) << "records spread over several buffer loads";

            std::uint64_t writes = 0, reads = 0;
            {
                FaultInjector counter;
                ASSERT_EQ(save(table, 3), 0);
                writes = counter.callCount(FileCall::write);
                reads = counter.callCount(FileCall::read);
            }
            const Bytes after = fileBytes(table);

            expectSecondValuesCommitted(table, before, after);

            if (c.refills) {
                EXPECT_GT(reads, 0u);
                // Both passes: one write-back per buffer load of records, not one per record.
                EXPECT_LT(writes, 2u * (before.size() / kBufferBytes + 2) + 4) << writes << " writes";
            } else {
                // A shared save reads the save-state byte once, to see whether another process
                // left a save between its passes.
                EXPECT_EQ(reads, (c.mode & STASIS_MODE_M) != 0 ? 1u : 0u);
                EXPECT_GE(writes, 2u * kEntries) << "each record on its own";
            }
        }
    }
}

// A refill whose read fails is no failure of the save: the records are then written one by one.
TEST_F(RecordRuns, ARefillThatCannotReadLeavesTheRecordsToBeWrittenOneByOne) {
    for (std::uint16_t stride : stasis::test::kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        TableBuilder table = spreadTable(stride, 30, 0);
        const Bytes before = fileBytes(table);
        {
            FaultInjector faults;
            faults.failCallsFrom(FileCall::read, 1, EIO);
            ASSERT_EQ(save(table, 3), 0);
            EXPECT_GT(faults.callCount(FileCall::read), 0u) << "the passes tried to refill";
        }
        expectSecondValuesCommitted(table, before, fileBytes(table));
    }
}

}  // namespace
