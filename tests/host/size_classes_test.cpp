// Looking up the size class of a byte count.

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "host_fixture.h"
#include "refhost/file_convention.h"

namespace {

class SizeClasses : public stasis::test::BoundHost {
protected:
    static void putBounds(std::initializer_list<std::pair<int, std::uint32_t>> bounds) {
        for (auto [c, bound] : bounds) StpStasisMisc("pi", 0, static_cast<HostWord>(c), bound, 0);
    }
    static void putCount() { StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 0, 0); }

    struct Case {
        std::uint32_t bytes;
        std::uint32_t expectedClass;
    };
    static void expectClasses(std::initializer_list<Case> cases) {
        for (const Case &c : cases) EXPECT_EQ(StasisInt2Ruff(c.bytes), c.expectedClass) << c.bytes;
    }
};

TEST_F(SizeClasses, BeforeTheCountIsSetEveryCountIsClassZero) {
    putBounds({{0, 16}, {1, 32}});
    expectClasses({{0, 0}, {1, 0}, {17, 0}, {0xFFFFFFFFu, 0}});
}

TEST_F(SizeClasses, SmallestClassThatHoldsTheCountOrTheClassCount) {
    putBounds({{0, 16}, {1, 32}, {2, 64}});
    putCount();
    expectClasses({{0, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 204}, {0xFFFFFFFFu, 204}});
}

TEST_F(SizeClasses, AllBoundsZero) {
    putCount();
    expectClasses({{0, 0}, {1, 204}});
}

TEST_F(SizeClasses, ComparisonIsUnsigned) {
    putBounds({{0, 0x7FFFFFFFu}, {1, 0x80000000u}, {2, 0xFFFFFFFFu}});
    putCount();
    expectClasses({{0x7FFFFFFFu, 0}, {0x80000000u, 1}, {0x80000001u, 2}, {0xFFFFFFFFu, 2}});
}

TEST_F(SizeClasses, StandardTableRisesInEvenStepsToAbout2To31) {
    constexpr auto bounds = refhost::standardSizeClasses();
    EXPECT_EQ(bounds[0], 0u);
    EXPECT_EQ(bounds[1], 4u);
    for (std::size_t c = 2; c < refhost::kStandardClasses; ++c) {
        ASSERT_EQ(bounds[c] % 2, 0u) << c;
        ASSERT_GT(bounds[c], bounds[c - 1]) << c;
        ASSERT_LE(bounds[c], bounds[c - 1] + bounds[c - 1] / 10 + 2) << "about 10 % a class, class " << c;
    }
    EXPECT_GT(bounds[203], 1u << 30);
    EXPECT_LT(bounds[203], 0xFFFFFFFFu);
    for (std::size_t c = refhost::kStandardClasses; c < refhost::kSizeClassSlots; ++c) EXPECT_EQ(bounds[c], 0u);

    refhost::installStandardSizeClasses();
    expectClasses({{0, 0}, {1, 1}, {4, 1}, {5, 2}, {bounds[100], 100}, {bounds[100] + 1, 101},
                   {bounds[203], 203}, {bounds[203] + 1, 204}});
}

}  // namespace
