// The letter tables, built from the flag bits named in the public header. This is the one place
// that says which letter means which bit.

#include "table/flag_letters.h"

#include <initializer_list>

#include "stasis32v45.h"

namespace stasis::stoc {

namespace {

struct LetterBits {
    char letter;  // upper case
    std::uint32_t bits;
};

// Every letter holds its own lower-case code unless the list names bits for it.
constexpr LetterTable makeTable(std::initializer_list<LetterBits> named) {
    LetterTable table{};
    for (std::size_t i = 0; i < kLetterCount; ++i) table[i] = static_cast<std::uint32_t>('a' + i);
    for (const LetterBits &entry : named) table[static_cast<std::size_t>(entry.letter - 'A')] = entry.bits;
    return table;
}

}  // namespace

const LetterTable modeLetters = makeTable({
    {'O', STASIS_MODE_O}, {'Y', STASIS_MODE_Y}, {'W', STASIS_MODE_W}, {'D', STASIS_MODE_D},
    {'N', STASIS_MODE_N}, {'U', STASIS_MODE_U}, {'M', STASIS_MODE_M}, {'T', STASIS_MODE_T},
    {'H', STASIS_MODE_H},
});

const LetterTable tableLetters = makeTable({
    {'S', STASIS_TABLE_S}, {'K', STASIS_TABLE_K},
});

const LetterTable stobLetters = makeTable({
    {'R', STASIS_STOB_R}, {'F', STASIS_STOB_F}, {'D', STASIS_STOB_D}, {'O', STASIS_STOB_O},
    {'W', STASIS_STOB_W}, {'U', STASIS_STOB_U}, {'C', STASIS_STOB_C}, {'V', STASIS_STOB_V},
});

}  // namespace stasis::stoc
