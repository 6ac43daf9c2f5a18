// The debug output line and finding the host's entry.
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform_test_file.h"
#include "posix_only.h"
#include "refhost/ref_host.h"

namespace stasis::platform::test {
namespace {

using DebugOutputTest = PlatformTest;

void collect(void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

TEST_F(DebugOutputTest, SinkCapturesEveryLineInOrder) {
    std::vector<std::string> lines;
    setDebugSink(collect, &lines);
    debugOutput("first");
    debugOutput("");
    debugOutput(nullptr);
    debugOutput("third line");
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "", "third line"}));

    setDebugSink(nullptr, nullptr);
    debugOutput("not captured");
    EXPECT_EQ(lines.size(), 4u);
}

// On POSIX the line goes to stderr when STASIS_DEBUG asks for it; Windows hands it to
// OutputDebugStringA, which only a debugger reads.
#if STASIS_POSIX
struct StderrCase {
    const char *name;
    bool debugVariableSet;
    bool sinkSet;
    const char *expectedOnStderr;
};

class DebugStderrTest : public PlatformTest, public ::testing::WithParamInterface<StderrCase> {
protected:
    void TearDown() override {
        ::unsetenv("STASIS_DEBUG");
        PlatformTest::TearDown();
    }
};

TEST_P(DebugStderrTest, GoesToStderrOnlyWhenAskedForAndNotCaptured) {
    const StderrCase &c = GetParam();
    if (c.debugVariableSet) {
        ::setenv("STASIS_DEBUG", "1", 1);
    } else {
        ::unsetenv("STASIS_DEBUG");
    }
    std::vector<std::string> lines;
    if (c.sinkSet) setDebugSink(collect, &lines);

    ::testing::internal::CaptureStderr();
    debugOutput("a debug line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expectedOnStderr);
    EXPECT_EQ(lines.size(), c.sinkSet ? 1u : 0u);
}

// The lines that the library formats end with their own line feed; on stderr each stands on one
// line with no blank line after it, and a line without a line feed is left as it is.
TEST_F(DebugOutputTest, StderrTakesTheLineAsFormatted) {
    ::setenv("STASIS_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    debugOutput("fb 0000 0000 000 v000 - . 00\n");
    debugOutput("fb 0001 0001 001 v001 * . 41\n");
    debugOutput("no line feed");
    const std::string written = ::testing::internal::GetCapturedStderr();
    ::unsetenv("STASIS_DEBUG");
    EXPECT_EQ(written, "fb 0000 0000 000 v000 - . 00\nfb 0001 0001 001 v001 * . 41\nno line feed");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DebugStderrTest,
    ::testing::Values(StderrCase{"Quiet", false, false, ""},
                      StderrCase{"Asked", true, false, "a debug line\n"},
                      StderrCase{"CapturedInstead", true, true, ""}),
    CaseName{});
#else
// Windows has its own debug output, and STASIS_DEBUG changes nothing there: the line never
// lands on stderr.
TEST_F(DebugOutputTest, WithoutASinkTheLineGoesToTheSystemsDebugOutputNotStderr) {
    ASSERT_EQ(::_putenv_s("STASIS_DEBUG", "1"), 0);
    ::testing::internal::CaptureStderr();
    debugOutput("a debug line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::_putenv_s("STASIS_DEBUG", "");
}
#endif

TEST(HostEntryTest, NoModuleHasNoEntry) { EXPECT_EQ(findHostEntry(0), nullptr); }

#if defined(_WIN32)
TEST(HostEntryTest, TheHostModuleExportsTheEntryByName) {
    // The test program acts as the host: its executable exports InitUPrimIF, found in its export
    // table through its module handle.
    const void *entry = reinterpret_cast<void *>(&InitUPrimIF);
    EXPECT_EQ(findHostEntry(refhost::hostModuleHandle()), entry);
    // A module without the export (the system's own kernel32) has no entry.
    EXPECT_EQ(findHostEntry(reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(L"kernel32.dll"))),
              nullptr);
}
#else
TEST(HostEntryTest, AnyModuleFindsTheExportedEntryInTheGlobalScope) {
    // The test program acts as the host: it exports InitUPrimIF.
    const void *entry = reinterpret_cast<void *>(&InitUPrimIF);
    EXPECT_EQ(findHostEntry(1), entry);
    EXPECT_EQ(findHostEntry(0x10000), entry);
}
#endif

}  // namespace
}  // namespace stasis::platform::test
