// Tests that only make sense where the system is POSIX: they fork a child process, send signals,
// mount a file system, set resource limits, or depend on a POSIX behaviour that Windows does not
// share. On Windows such a test is reported as skipped with its reason, never dropped silently:
//
//     TEST(KillTest, CommittedValuesSurviveSigkill) {
//         STASIS_SKIP_ON_WINDOWS("kills a forked child with SIGKILL");
//     #if STASIS_POSIX
//         ...
//     #endif
//     }
//
// The body stays behind STASIS_POSIX because the POSIX calls it makes do not compile on Windows.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#define STASIS_POSIX 0
#define STASIS_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define STASIS_POSIX 1
#define STASIS_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif
