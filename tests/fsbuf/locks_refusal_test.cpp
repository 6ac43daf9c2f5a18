// Locks as the system sees them: the calls a lock makes, none without a file, and the status each
// refusal of the system becomes.
#include "fsbuf_faults.h"
#include "system_errors.h"

namespace stasis::fsbuf::test {
namespace {

namespace system_error = stasis::test::system_error;

constexpr std::uint32_t kAppendLockByte = 35;

TEST_F(FsbufTest, LocksWithoutAFileSucceedWithoutEffect) {
    FaultInjector calls;
    EXPECT_EQ(StpFsbufLockRegion(0, 35, 1, 1), 0);
    EXPECT_EQ(StpFsbufLockRegion(0, 35, 1, 0), 0);
    StasisFsbuf *memory = memoryOnly(8);
    EXPECT_EQ(StpFsbufLock(memory, 512), 0);
    EXPECT_EQ(StpFsbufUnlock(memory, 512), 0);
    EXPECT_TRUE(calls.calls().empty());
}

// -7 says "another handle holds it, try again"; a lock or unlock that the system refuses for any
// other cause can never succeed by trying again, and is -16.
TEST_F(FsbufTest, OnlyALockHeldElsewhereIsMinusSeven) {
    struct Case {
        const char *what;
        FileCall kind;
        std::uint32_t error;
        std::int32_t status;
    };
    const Case cases[] = {
        {"lock held elsewhere", FileCall::lock, system_error::kLockHeld, STASIS_E_LOCK},
        {"lock held elsewhere (second code)", FileCall::lock, system_error::kLockHeldToo, STASIS_E_LOCK},
        {"lock on a bad handle", FileCall::lock, system_error::kBadHandle, STASIS_E_BAD_ARGUMENT},
        {"lock of a range the system cannot lock", FileCall::lock, system_error::kInvalidArgument,
         STASIS_E_BAD_ARGUMENT},
        {"unlock on a bad handle", FileCall::unlock, system_error::kBadHandle, STASIS_E_BAD_ARGUMENT},
        {"unlock refused with a held-elsewhere code", FileCall::unlock, system_error::kLockHeld,
         STASIS_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StasisFsbuf *fsbuf = bound(16);
        FaultInjector faults;
        faults.failCall(c.kind, 1, c.error);
        const std::int32_t status = c.kind == FileCall::lock ? StpFsbufLock(fsbuf, kAppendLockByte)
                                                             : StpFsbufUnlock(fsbuf, kAppendLockByte);
        EXPECT_EQ(status, c.status);
        const auto calls = faults.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].offset, kAppendLockByte);
        EXPECT_EQ(calls[0].count, 1u);
        EXPECT_EQ(fsbuf->lastError, 0u) << "lock failures are reported only by the result";
    }
}

}  // namespace
}  // namespace stasis::fsbuf::test
