// The dump line as the system's debug output shows it. (Its every form, captured through the
// platform layer's debug sink, is in dump_sink_test.cpp.)
#include <cstdlib>

#include "fsbuf_fixture.h"
#include "posix_only.h"

namespace stasis::fsbuf::test {
namespace {

// On POSIX the line goes to stderr when STASIS_DEBUG is set, exactly as formatted: one line feed
// ends each dump, with no blank line between two of them.
TEST_F(FsbufTest, DumpsOnStderrStandOneALine) {
    STASIS_SKIP_ON_WINDOWS("the dump goes to stderr on POSIX; Windows has OutputDebugStringA");
#if STASIS_POSIX
    StasisFsbuf *fsbuf = memoryOnly(6);
    const std::string letters = patternBytes(6);
    std::copy(letters.begin(), letters.end(), reinterpret_cast<char *>(fsbuf) + 28);
    fsbuf->valid = 6;
    ::setenv("STASIS_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(StpFsbufMisc(fsbuf, 9, 0), 0);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 9, 0), 0);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ::unsetenv("STASIS_DEBUG");
    const std::string line = "fb 0000 0000 000 v006 - . 41 42 43 44 45 . 46\n";
    EXPECT_EQ(written, line + line);
#endif
}

}  // namespace
}  // namespace stasis::fsbuf::test
