// TheFlipper called as a host calls it, with a letter table of its own.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "stasis32v45.h"

namespace {

// The stob letters as a host passes them: each letter's bits in a stob's flag byte, or the code of
// its own lower-case form for a letter that names none. The library's own table holds the same
// (TheFlipper.LetterTables checks it).
constexpr std::array<std::uint32_t, 26> kStobLetters = [] {
    std::array<std::uint32_t, 26> letters{};
    for (std::uint32_t i = 0; i < letters.size(); ++i) letters[i] = 'a' + i;
    letters['C' - 'A'] = STASIS_STOB_C;
    letters['D' - 'A'] = STASIS_STOB_D;
    letters['F' - 'A'] = STASIS_STOB_F;
    letters['O' - 'A'] = STASIS_STOB_O;
    letters['R' - 'A'] = STASIS_STOB_R;
    letters['U' - 'A'] = STASIS_STOB_U;
    letters['V' - 'A'] = STASIS_STOB_V;
    letters['W' - 'A'] = STASIS_STOB_W;
    return letters;
}();

// TheFlipper's outcome slots: each "?" group fills the next slot while slots last; later outcomes
// are dropped, and a null results pointer or zero slots keeps none.
TEST(TheFlipper, OutcomeSlots) {
    const std::string text = "?V ?v ?C ?c";
    const std::uint32_t flags = STASIS_STOB_V;
    const std::uint32_t *letters = kStobLetters.data();
    struct Case {
        std::uint32_t slots;
        std::vector<std::int32_t> expected;  // the four result entries after the call
    };
    const Case cases[] = {
        {0, {-5, -5, -5, -5}},
        {1, {1, -5, -5, -5}},
        {3, {1, 0, 0, -5}},
        {4, {1, 0, 0, 1}},
        {0x10002, {1, 0, -5, -5}},  // a 16-bit count
    };
    for (const Case &c : cases) {
        std::vector<std::int32_t> results(4, -5);
        EXPECT_EQ(TheFlipper(flags, text.data(), static_cast<std::uint32_t>(text.size()), c.slots,
                             results.data(), letters),
                  flags);
        EXPECT_EQ(results, c.expected) << c.slots;
    }
    EXPECT_EQ(TheFlipper(flags, text.data(), static_cast<std::uint32_t>(text.size()), 4, nullptr, letters), flags);
    // Only the low 16 bits of the length count: 0x10003 reads "=VC".
    EXPECT_EQ(TheFlipper(0, "=VC and more", 0x10003, 0, nullptr, letters),
              std::uint32_t{STASIS_STOB_V | STASIS_STOB_C});
}

}  // namespace
