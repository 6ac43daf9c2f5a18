// The size-class command "pi" as the library's size-class table sees it: which bounds and which
// class count each form of the command leaves there, and that unbinding keeps them.

#include <gtest/gtest.h>

#include "host/size_classes.h"
#include "host_fixture.h"

namespace {

using namespace stasis::host;

class ControlCommands : public stasis::test::BoundHost {};

TEST_F(ControlCommands, PutSizeClassesSetsBoundsAndTheCountOnly) {
    struct Case {
        std::int32_t n;
        std::uint32_t x;
    };
    // n = 256 and n = -2 are outside the accepted range and must change nothing.
    for (const Case c : {Case{256, 77}, Case{-2, 77}, Case{INT32_MIN, 77}}) {
        StpStasisMisc("pi", 0, static_cast<HostWord>(c.n), c.x, 0);
        EXPECT_EQ(ruffCount(), 0) << c.n;
        for (std::uint32_t k = 0; k < kClassSlots; ++k) ASSERT_EQ(ruffBound(static_cast<std::uint8_t>(k)), 0u) << c.n;
    }

    EXPECT_EQ(StpStasisMisc("pi", 0, 0, 16, 0), 0);
    EXPECT_EQ(StpStasisMisc("pi", 0, 255, 0xFFFFFFFFu, 0), 0);
    EXPECT_EQ(ruffBound(0), 16u);
    EXPECT_EQ(ruffBound(255), 0xFFFFFFFFu);
    EXPECT_EQ(ruffCount(), 0) << "bounds alone do not put classes in use";

    EXPECT_EQ(StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 999, 0), 0);
    EXPECT_EQ(ruffCount(), 204);
    EXPECT_EQ(ruffBound(0), 16u) << "n = -1 sets no bound";
}

TEST_F(ControlCommands, UnbindLeavesSizeClassesAlone) {
    StpStasisMisc("pi", 0, 3, 64, 0);
    StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 0, 0);
    StpStasisMisc("vc", 0, 0, 0, 0);
    EXPECT_EQ(ruffCount(), 204);
    EXPECT_EQ(ruffBound(3), 64u);
}

}  // namespace
