// The held-lock cases under Windows' rules on any system: MandatoryLocks wraps the library's
// file-operation table, so these run in the suite linked with the library's objects.

#include <memory>

#include "held_lock_read.h"
#include "mandatory_locks.h"

namespace {

using stasis::test::HeldLockRead;
using stasis::test::ImposedLockRules;
using stasis::test::LockRules;

class WindowsRules : public ImposedLockRules {
public:
    std::uint64_t refusedTransfers() const override { return locks_.refusedTransfers(); }

private:
    stasis::test::MandatoryLocks locks_;
};

std::unique_ptr<ImposedLockRules> imposeWindowsRules() { return std::make_unique<WindowsRules>(); }

INSTANTIATE_TEST_SUITE_P(Rules, HeldLockRead, ::testing::Values(LockRules{"WindowsLocks", imposeWindowsRules}),
                         stasis::test::lockRulesName);

}  // namespace
