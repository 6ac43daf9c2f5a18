// The held-lock cases under the system's own locks, through the shipped binary.

#include "held_lock_read.h"

namespace {

using stasis::test::HeldLockRead;
using stasis::test::LockRules;

INSTANTIATE_TEST_SUITE_P(Rules, HeldLockRead, ::testing::Values(LockRules{"SystemLocks", nullptr}),
                         stasis::test::lockRulesName);

}  // namespace
