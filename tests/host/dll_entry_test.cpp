// The library's entry point, called as the system calls it when the binary is loaded or unloaded
// and threads start or end: it needs nothing but the exported entry.

#include <gtest/gtest.h>

#include "library_under_test.h"
#include "refhost/ref_host.h"

namespace {

class Binding : public ::testing::Test {
protected:
    Binding() { stasis::test::freshLibrary(); }
    ~Binding() override { stasis::test::releaseLibrary(); }
    refhost::RefHost host;
};

TEST_F(Binding, DllEntryPointReportsSuccessForEveryReason) {
    for (std::uint32_t reason : {0u, 1u, 2u, 3u, 99u}) EXPECT_EQ(DllEntryPoint(0, reason, nullptr), 1);
}

}  // namespace
