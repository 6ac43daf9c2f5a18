// How the compress fails where the failure comes from inside the library: no memory to keep the
// blocks (the platform layer's allocation failures and live-block count), and a target that
// cannot take the copy (the fault injector).

#include <gtest/gtest.h>

#include <cerrno>

#include "compress_failure_fixture.h"
#include "fault_injection.h"
#include "platform/platform.h"

namespace {

using refhost::TableBuilder;
using stasis::test::CompressFailure;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

// A compress keeps a copy of every block it will change, to put them back should it fail; without
// memory for that copy it is refused before anything is written.
TEST_F(CompressFailure, NoMemoryToKeepTheBlocksIsRefusedBeforeAnythingIsWritten) {
    TableBuilder table = makeSavedTable(24);
    const Bytes source = fileBytes(table);
    const StasisStobBlockAlt before = altOf(table, 1);
    stasis::platform::failAllocationsFrom(1);
    EXPECT_EQ(compress(table), STASIS_E_NO_MEMORY);
    stasis::platform::failAllocationsFrom(0);
    EXPECT_TRUE(targetBytes().empty());
    EXPECT_EQ(fileBytes(table), source);
    EXPECT_EQ(altOf(table, 1).recPos, before.recPos);
    EXPECT_EQ(stasis::platform::liveHeapBlockCount(), 0);
    EXPECT_EQ(compress(table), 0);
    EXPECT_EQ(stasis::platform::liveHeapBlockCount(), 0) << "the copy of the blocks is freed";
}

// The target's failures. Without a report of the last write-back and flush, a copy whose end
// never reached the file would pass for a complete one.
TEST_F(CompressFailure, TargetThatCannotTakeTheCopy) {
    struct Case {
        const char *name;
        std::uint32_t targetCapacity;
        FileCall call;
        std::int32_t status;
    };
    const Case cases[] = {
        {"a reservation needs a write-back that fails", 64, FileCall::write, STASIS_E_FLUSH},
        {"the last write-back fails", 4096, FileCall::write, STASIS_E_WRITE},
        {"the system's flush fails", 4096, FileCall::flush, STASIS_E_FLUSH},
        {"the source cannot be read", 4096, FileCall::read, STASIS_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableBuilder table = makeSavedTable(24);
        targetObject = makeTarget(c.targetCapacity);
        ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
        FaultInjector faults;
        faults.failCallsFrom(c.call, 1, ENOSPC);
        EXPECT_EQ(compress(table), c.status);
    }
}

}  // namespace
