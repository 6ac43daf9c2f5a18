// Every file call inside the value record writer, the stob record writer and the table image
// builder fails once, in turn, in strict and shared mode. Whatever fails: the call fails,
// no lock left held (another handle can take the append lock afterwards) and the committed value record
// untouched.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "fault_injection.h"
#include "tables_fixture.h"
#include "lock_bytes.h"

namespace {

using refhost::tagged;
using refhost::TableBuilder;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStart = 64;
constexpr std::uint64_t kAppendLock = STASIS_APPEND_LOCK_BYTE;

enum class Op { appendValue, rewriteValue, appendStob, rewriteStob, freezeTable };

const char *nameOf(Op op) {
    switch (op) {
    case Op::appendValue: return "value record appended";
    case Op::rewriteValue: return "value record rewritten in place";
    case Op::appendStob: return "stob record appended";
    case Op::rewriteStob: return "stob record rewritten";
    case Op::freezeTable: return "table image";
    }
    return "";
}

class FailurePaths : public stasis::test::TablesTest {
protected:
    // A table whose entry 1 has a committed value record at 64 and, for the in-place case, an
    // uncommitted one of a larger class after it; the stob records of entries 1 and 2 exist.
    TableBuilder prepare(std::uint16_t mode, std::uint16_t stride) {
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(stride, 3, 0, 0);
        for (std::int32_t fi : {1, 2, 3}) table.put(fi, tagged(fi), context);
        fillFzbuf(table, Bytes(5, 0xC0));
        committed_ = FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), 0, 2);
        fillFzbuf(table, Bytes(40, 0xC1));
        const std::uint32_t uncommitted = FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), 0, 2);
        blockOf(table, 1).valPos = committed_;
        blockOf(table, 1).valPosNew = uncommitted;
        EXPECT_EQ(FreezeStob(stocOf(table), &blockOf(table, 1)), 0);
        EXPECT_EQ(FreezeStob(stocOf(table), &blockOf(table, 2)), 0);
        committedBytes_ = committedRecord(table);
        record().mode = static_cast<std::uint16_t>(mode | STASIS_MODE_O);
        fillFzbuf(table, Bytes(12, 0xE0));
        return table;
    }

    Bytes committedRecord(const TableBuilder &table) {
        const Bytes contents = fileBytes(table);
        return Bytes(contents.begin() + committed_, contents.begin() + committed_ + 2 + 6);
    }

    // Runs `op`; true when it reported success.
    bool run(Op op, const TableBuilder &table) {
        StasisStoc *stoc = stocOf(table);
        switch (op) {
        case Op::appendValue:
            return primitive(table, 271, tagged(2)) != context;
        case Op::rewriteValue:
            return primitive(table, 271, tagged(1)) != context;
        case Op::appendStob:
            return FreezeStob(stoc, &blockOf(table, 3)) == 0;
        case Op::rewriteStob:
            return FreezeStob(stoc, &blockOf(table, 1)) == 0;
        case Op::freezeTable:
            StpFzbufReset(fzbufOf(table));
            return primitive(table, 272, tagged(-1)) == tagged(0);
        }
        return false;
    }

    std::uint32_t committed_ = 0;
    Bytes committedBytes_;
};

TEST_F(FailurePaths, EveryFailingCallIsReportedAndLeavesNoLockAndTheCommittedRecord) {
    const FileCall kinds[] = {FileCall::seek, FileCall::read, FileCall::write, FileCall::size,
                              FileCall::lock, FileCall::unlock, FileCall::flush};
    const std::uint16_t modes[] = {STASIS_MODE_M | STASIS_MODE_T, STASIS_MODE_T, STASIS_MODE_M};
    for (Op op : {Op::appendValue, Op::rewriteValue, Op::appendStob, Op::rewriteStob, Op::freezeTable}) {
        for (std::uint16_t mode : modes) {
            for (std::uint16_t stride : stasis::test::kStrides) {
                // How many calls of each kind the operation makes when nothing fails.
                std::uint64_t counts[8] = {};
                {
                    TableBuilder table = prepare(mode, stride);
                    FaultInjector probe;
                    ASSERT_TRUE(run(op, table)) << nameOf(op);
                    for (FileCall kind : kinds) counts[static_cast<int>(kind)] = probe.callCount(kind);
                }
                if ((mode & STASIS_MODE_M) != 0 && op != Op::rewriteStob) {
                    EXPECT_GE(counts[static_cast<int>(FileCall::lock)], 1u) << nameOf(op);
                }
                for (FileCall kind : kinds) {
                    for (std::uint64_t nth = 1; nth <= counts[static_cast<int>(kind)]; ++nth) {
                        SCOPED_TRACE(testing::Message() << nameOf(op) << ", mode " << mode << ", stride "
                                                        << stride << ": " << stasis::test::fileCallName(kind)
                                                        << " #" << nth << " fails");
                        TableBuilder table = prepare(mode, stride);
                        const StasisStobBlock before = blockOf(table, 1);
                        bool ok = false;
                        {
                            FaultInjector faults;
                            faults.failCall(kind, nth, EIO);
                            record().code = 0;
                            ok = run(op, table);
                        }
                        EXPECT_FALSE(ok);
                        if (op == Op::appendValue || op == Op::rewriteValue) {
                            EXPECT_EQ(record().code, STASIS_E_WRITE);
                            if (op == Op::rewriteValue) {
                                EXPECT_EQ(blockOf(table, 1).valPosNew, before.valPosNew);
                            }
                        }
                        if (op == Op::appendStob) {
                            EXPECT_EQ(blockOf(table, 3).recPos, 0u);
                        }

                        // A failed unlock is the one case where the lock really stays: the
                        // injected failure never reached the system.
                        if (kind == FileCall::unlock) {
                            // Let go for real what the injected failure kept.
                            stasis::test::lockRegion(db.handle(), kAppendLock, 1, 0);
                            StpFsbufLockRegion(db.handle(), before.valPosNew, 1, 0);
                        } else {
                            stasis::test::OpenFile other(path);
                            EXPECT_EQ(stasis::test::lockRegion(other.handle(), kAppendLock, 1, 1), 0);
                            stasis::test::lockRegion(other.handle(), kAppendLock, 1, 0);
                        }
                        EXPECT_EQ(committedRecord(table), committedBytes_);
                    }
                }
            }
        }
    }
}

}  // namespace
