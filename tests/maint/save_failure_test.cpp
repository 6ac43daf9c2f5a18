// A save that meets a failed write or flush at each of its file calls, from that call on (a full
// or vanished disk): the status it reports, what the file holds afterwards as a reader resolves
// it, and a repeated save once the disk is back.

#include <gtest/gtest.h>

#include <cerrno>

#include "fault_injection.h"
#include "save_fixture.h"

namespace {

using refhost::TableBuilder;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kEntries[] = {1, 3, 2};  // 1 and 3 committed before; 2 without a record
constexpr std::uint8_t kOld = 0x01, kNew = 0x02;

class SaveFailure : public stasis::test::SaveTest {
protected:
    // A file saved once with the old values of 1 and 3; then 1, 3 and 2 written anew.
    TableBuilder dirtyTable(std::uint16_t stride, std::uint16_t mode) {
        TableBuilder table = makeSaveTable(stride, mode);
        storeValue(table, 1, kOld);
        storeValue(table, 3, kOld);
        EXPECT_EQ(save(table, 3), 0);
        for (std::int32_t fi : kEntries) storeValue(table, fi, kNew);
        EXPECT_EQ(StpFsbufFlush(fsbufOf(table)), 0);
        return table;
    }

    // The content byte of the value each entry resolves to in the file, 0 for an entry whose
    // record is not in the file.
    std::vector<std::uint8_t> resolvedValues(const TableBuilder &table) {
        const Bytes bytes = fileBytes();
        std::vector<std::uint8_t> values;
        for (std::int32_t fi : kEntries) {
            const std::uint32_t recPos = blockOf(table, fi).recPos;
            if (recPos == 0 || recPos >= bytes.size() || bytes[recPos] != 0xFF) {
                values.push_back(0);
                continue;
            }
            values.push_back(bytes.at(resolvedPosition(bytes, recPos) + 2));
        }
        return values;
    }
};

TEST_F(SaveFailure, EveryFileStateBetweenTheWritesOfASaveReadsAllOldOrAllNew) {
    const std::vector<std::uint8_t> allOld = {kOld, kOld, 0}, allNew = {kNew, kNew, kNew};
    const std::uint16_t modes[] = {0, STASIS_MODE_M};
    for (std::uint16_t stride : stasis::test::kStrides) {
        for (std::uint16_t mode : modes) {
            std::uint64_t counts[2] = {};
            {
                TableBuilder table = dirtyTable(stride, mode);
                FaultInjector probe;
                ASSERT_EQ(save(table, 3), 0);
                counts[0] = probe.callCount(FileCall::write);
                counts[1] = probe.callCount(FileCall::flush);
            }
            // Two marker flushes at least, each with a write of its own before and after.
            ASSERT_GE(counts[0], 3u);
            ASSERT_GE(counts[1], 3u);
            for (FileCall kind : {FileCall::write, FileCall::flush}) {
                const std::uint64_t count = counts[kind == FileCall::write ? 0 : 1];
                for (std::uint64_t nth = 1; nth <= count; ++nth) {
                    SCOPED_TRACE(testing::Message() << "stride " << stride << " mode " << mode << ", "
                                                    << stasis::test::fileCallName(kind) << " " << nth
                                                    << " of " << count << " fails, and all after it");
                    TableBuilder table = dirtyTable(stride, mode);
                    std::int32_t result = 0;
                    {
                        FaultInjector faults;
                        faults.failCallsFrom(kind, nth, EIO);
                        result = save(table, 3);
                    }
                    // A failed write comes back as -2 from a flush, as -6 from a repositioning
                    // that had to write the buffer back first; a failed flush is -6.
                    if (kind == FileCall::write)
                        EXPECT_TRUE(result == STASIS_E_WRITE || result == STASIS_E_FLUSH) << result;
                    else
                        EXPECT_EQ(result, STASIS_E_FLUSH);
                    const std::vector<std::uint8_t> values = resolvedValues(table);
                    EXPECT_TRUE(values == allOld || values == allNew)
                        << "resolved " << int{values[0]} << " " << int{values[1]} << " " << int{values[2]};

                    // Once the disk is back, the save is repeated and the new values are committed.
                    ASSERT_EQ(save(table, 3), 0);
                    EXPECT_EQ(record().mode & STASIS_MODE_W, 0);
                    EXPECT_EQ(fileBytes()[STASIS_SAVE_STATE_OFFSET], STASIS_SAVE_STATE_FINISHED);
                    EXPECT_EQ(resolvedValues(table), allNew);
                }
            }
        }
    }
}

}  // namespace
