// The three letter tables of flag expressions: for each letter of the alphabet, the bits it names
// in the `mode` word, in `tableFlags`, or in a stob's flag byte. Lower- and upper-case forms of a
// letter share one entry. A letter that names no bit holds the code of its own lower-case form
// ('a' = 0x61 ... 'z' = 0x7A), which an expression then combines like any other value.
#pragma once

#include <array>
#include <cstdint>

namespace stasis::stoc {

inline constexpr std::size_t kLetterCount = 26;
using LetterTable = std::array<std::uint32_t, kLetterCount>;

extern const LetterTable modeLetters;
extern const LetterTable tableLetters;
extern const LetterTable stobLetters;

}  // namespace stasis::stoc
