// Looking up the size class of a byte count.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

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

// The definition the lookup must keep: the first class in use whose bound holds the count,
// compared unsigned, else the class count.
using Bounds = std::array<std::uint32_t, 256>;

std::uint32_t linearClass(const Bounds &bounds, std::uint32_t inUse, std::uint32_t bytes) {
    for (std::uint32_t c = 0; c < inUse; ++c)
        if (bounds[c] >= bytes) return c;
    return inUse;
}

// The counts where a class can change: around every bound, around every power of two and every
// eighth of one (where a lookup index may cut the counts), every count up to 20,000, and the ends.
std::vector<std::uint32_t> countsAcross(const Bounds &bounds) {
    std::set<std::uint32_t> counts;
    auto around = [&counts](std::uint64_t n) {
        for (std::int64_t d = -3; d <= 3; ++d) {
            const std::int64_t v = static_cast<std::int64_t>(n) + d;
            if (v >= 0 && v <= 0xFFFFFFFFll) counts.insert(static_cast<std::uint32_t>(v));
        }
    };
    for (std::uint32_t bound : bounds) around(bound);
    for (std::uint32_t shift = 0; shift < 32; ++shift)
        for (std::uint64_t eighth = 8; eighth < 16; ++eighth) {
            around((std::uint64_t{1} << shift) * eighth / 8);
            around((std::uint64_t{1} << shift) * eighth);
        }
    for (std::uint32_t n = 0; n <= 20000; ++n) counts.insert(n);
    around(0xFFFFFFFFu);
    return {counts.begin(), counts.end()};
}

class SizeClassTables : public SizeClasses {
protected:
    // Puts `bounds` into every slot through "pi", then (when `inUse`) the count.
    static void install(const Bounds &bounds, bool inUse) {
        for (std::size_t c = 0; c < bounds.size(); ++c)
            StpStasisMisc("pi", 0, static_cast<HostWord>(c), bounds[c], 0);
        if (inUse) putCount();
    }
    static void expectLinear(const Bounds &bounds, std::uint32_t inUse, const char *table) {
        std::size_t wrong = 0;
        for (std::uint32_t n : countsAcross(bounds)) {
            const std::uint32_t expected = linearClass(bounds, inUse, n);
            if (StasisInt2Ruff(n) != expected && ++wrong <= 5)
                ADD_FAILURE() << table << ": " << n << " bytes gave class " << StasisInt2Ruff(n) << ", expected "
                              << expected;
        }
        EXPECT_EQ(wrong, 0u) << table;
    }
};

// Tables a host may install: bounds that rise slowly or fast, that crowd into one range, that
// stand still or fall back, that reach the largest count.
std::vector<std::pair<const char *, Bounds>> hostTables() {
    std::vector<std::pair<const char *, Bounds>> tables;
    Bounds b{};
    b = Bounds{};
    for (std::size_t c = 0; c < 204; ++c) b[c] = static_cast<std::uint32_t>(c);
    tables.emplace_back("every count its own class", b);
    b = Bounds{};
    for (std::size_t c = 0; c < 204; ++c) b[c] = static_cast<std::uint32_t>(1000 + 3 * c);
    tables.emplace_back("crowded in one range", b);
    b = Bounds{};
    for (std::size_t c = 0; c < 32; ++c) b[c] = 1u << c;
    for (std::size_t c = 32; c < 204; ++c) b[c] = 0xFFFFFFFFu;
    tables.emplace_back("powers of two, then the largest count", b);
    b = Bounds{};
    for (std::size_t c = 0; c < 256; ++c) b[c] = static_cast<std::uint32_t>((c * 2654435761u) >> 4);
    tables.emplace_back("bounds that fall back", b);
    b = Bounds{};
    b[0] = 500;
    b[1] = 100;
    b[2] = 500;
    b[3] = 501;
    b[150] = 90000;
    b[204] = 123456;
    tables.emplace_back("a few bounds, the rest 0", b);
    b.fill(0x7FFFFFFFu);
    tables.emplace_back("all alike", b);
    return tables;
}

TEST_F(SizeClassTables, TheStandardTableClassesEveryCountAsTheLinearSearch) {
    constexpr Bounds bounds = refhost::standardSizeClasses();
    refhost::installStandardSizeClasses();
    expectLinear(bounds, 204, "standard");
}

TEST_F(SizeClassTables, EveryHostTableClassesEveryCountAsTheLinearSearch) {
    const auto tables = hostTables();
    // Before the count is set every count is class 0, whatever the bounds.
    install(tables.front().second, false);
    expectLinear(tables.front().second, 0, tables.front().first);
    putCount();
    // The count stays set; each table replaces every bound of the one before.
    for (const auto &[name, bounds] : tables) {
        install(bounds, false);
        expectLinear(bounds, 204, name);
    }
}

// The bounds may change after the count is set, and before or after lookups: each change counts
// from the next lookup on.
TEST_F(SizeClassTables, ABoundChangedAfterTheCountCountsFromTheNextLookup) {
    Bounds bounds = refhost::standardSizeClasses();
    refhost::installStandardSizeClasses();
    ASSERT_EQ(StasisInt2Ruff(bounds[100]), 100u);
    struct Change {
        std::uint8_t sizeClass;
        std::uint32_t bound;
    };
    for (const Change change : {Change{100, bounds[99]}, Change{100, bounds[101] + 5}, Change{1, 0xFFFFFFFFu},
                                Change{1, 4}, Change{203, 0}, Change{0, 3}, Change{204, 77}}) {
        bounds[change.sizeClass] = change.bound;
        StpStasisMisc("pi", 0, static_cast<HostWord>(change.sizeClass), change.bound, 0);
        expectLinear(bounds, 204, "standard, changed");
    }
}

}  // namespace
