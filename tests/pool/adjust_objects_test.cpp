// Region adjustment where the refusal or the failure comes from inside the library: the size
// classes reset (no export does that), a failed write (the fault injector) and failed allocations
// (the platform layer's counters). After every refused adjustment the file is byte for byte as it
// was; after every failed one the old index still finds every key.
#include <algorithm>

#include <gtest/gtest.h>

#include "adjust_fixture.h"
#include "fault_injection.h"
#include "host/size_classes.h"
#include "lock_bytes.h"
#include "platform/platform.h"

namespace stasis::test {
namespace {

// The super-region block stays below 65536 bytes: a doubling past 16375 regions, or a relocation
// for which no size class in use has a bound that covers the block below 65536, is refused with
// -6 and writes nothing. The position lists need not be valid: the limits are checked first.
TEST_F(PoolAdjust, ADoublingPastTheBlockLimitIsRefusedWithoutWriting) {
    struct Case {
        const char *name;
        std::uint32_t listCapacity, regionCount;
        bool classesInstalled;
    };
    const Case cases[] = {
        {"past 16375 regions", 8188, 8188, true},
        {"no class below 64 KiB", 7500, 7500, true},  // 32 + 4 x 15000 needs class bound 65798
        {"no class at all", 4, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create({c.listCapacity, 1});
        setWord(kRegionCountAt, c.regionCount);
        if (!c.classesInstalled) host::resetSizeClasses();
        const Bytes before = onDisk();
        EXPECT_EQ(adjust(), STASIS_E_FLUSH);
        EXPECT_EQ(onDisk(), before);
        refhost::installStandardSizeClasses();
    }
}

// A write that fails leaves the old index current: the appended regions are dead space, the
// primary super-region is as it was, and every key is still found.
TEST_F(PoolAdjust, AFailedWriteLeavesTheOldIndexCurrent) {
    for (const bool relocate : {false, true}) {
        const int writes = relocate ? 3 : 2;  // regions, (relocated block,) primary
        for (int nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE(testing::Message() << (relocate ? "relocating" : "in place") << ", write " << nth);
            create({relocate ? 2u : 16u, 2});
            add(0, 30);
            const Bytes filled = onDisk();
            const Bytes super(filled.begin() + kSuper, filled.begin() + kListAt + 4 * (relocate ? 2 : 16));
            {
                FaultInjector faults;
                faults.failCall(FileCall::write, static_cast<std::uint64_t>(nth), 28 /* ENOSPC */);
                EXPECT_EQ(adjust(), STASIS_E_WRITE);
            }
            const Bytes disk = onDisk();
            EXPECT_TRUE(std::equal(super.begin(), super.end(), disk.begin() + kSuper));
            EXPECT_EQ(missing(30), 0);
            const OpenFile other(dir.file("pool"));
            EXPECT_EQ(lockRegion(other.handle(), kWriterLock, 1, 1), 0) << "the writer lock was let go";
            EXPECT_EQ(lockRegion(other.handle(), kWriterLock, 1, 0), 0);
        }
    }
}

// Every allocation of the adjustment may fail: -40, nothing written, nothing left allocated.
TEST_F(PoolAdjust, NoMemoryForAnyBufferRefusesWithoutWritingOrLeaking) {
    create({2, 2});
    add(0, 30);
    const Bytes before = onDisk();
    const std::int64_t blocks = platform::liveHeapBlockCount();
    std::uint64_t nth = 1;
    for (;; ++nth) {
        platform::failAllocationsFrom(nth);
        const std::int32_t status = adjust();
        platform::failAllocationsFrom(0);
        EXPECT_EQ(platform::liveHeapBlockCount(), blocks);
        if (status == 0) break;
        EXPECT_EQ(status, STASIS_E_NO_MEMORY) << "allocation " << nth;
        EXPECT_EQ(onDisk(), before) << "allocation " << nth;
    }
    EXPECT_GE(nth, 6u) << "super-region copies, entries, order, window, regions and block";
    EXPECT_EQ(missing(30), 0);
}

}  // namespace
}  // namespace stasis::test
