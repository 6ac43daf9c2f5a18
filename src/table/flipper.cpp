// TheFlipper: applies a flag expression to one flag word through a letter table.
//
// An expression is a sequence of groups separated by single spaces; a group is an operator
// followed by letters. Lower-case letters collect into the lower set, upper-case letters into the
// upper set; a space or the end of the text applies the group:
//   "="  value = (value | upper) & ~lower    upper case sets, lower case clears
//   "~"  value ^= lower | upper              both cases toggle
//   "?"  outcome = (value & (lower | upper)) == upper
// Any other character opens a group too, as an invalid operator: applying it writes the debugger
// line and ends the expression with the changes made so far.

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "stasis32v45.h"
#include "table/flag_expressions.h"

namespace stasis::stoc {

namespace {

constexpr char kNoOperator = '\0';
constexpr char kFlipperName[] = "TheFlipper";
// "TheFlipper <" before the rest, ">\n" and the terminating zero after it.
constexpr std::size_t kLineFrameBytes = 12 + 2 + 1;
constexpr std::size_t kMaxRestBytes = kDebugLineBytes - kLineFrameBytes;

bool isLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string badOperatorLine(std::string_view rest) {
    const std::string_view shown = rest.substr(0, std::min(rest.find('\0'), kMaxRestBytes));
    char line[kDebugLineBytes];
    std::snprintf(line, sizeof line, "%-10s <%.*s>\n", kFlipperName, static_cast<int>(shown.size()),
                  shown.data());
    return line;
}

}  // namespace stasis::stoc

extern "C" uint32_t STASIS_STDCALL TheFlipper(uint32_t value, const char *text, uint32_t length,
                                              uint32_t slots, int32_t *results,
                                              const uint32_t *letters) {
    const auto count = static_cast<std::uint16_t>(length);
    auto slotsLeft = static_cast<std::uint16_t>(slots);
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    char op = stasis::stoc::kNoOperator;

    for (std::uint32_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (stasis::stoc::isLower(c)) {
            lower |= letters[c - 'a'];
        } else if (stasis::stoc::isUpper(c)) {
            upper |= letters[c - 'A'];
        } else if (c != ' ') {
            // An operator character inside a group starts the group over.
            op = static_cast<char>(c);
            lower = 0;
            upper = 0;
        }
        if (c != ' ' && i + 1 != count) continue;

        switch (op) {
        case '=':
            value = (value | upper) & ~lower;
            break;
        case '~':
            value ^= lower | upper;
            break;
        case '?': {
            const std::int32_t outcome = (value & (lower | upper)) == upper ? 1 : 0;
            if (results != nullptr && slotsLeft != 0) {
                *results++ = outcome;
                --slotsLeft;
            }
            break;
        }
        default: {
            const std::string line =
                stasis::stoc::badOperatorLine(std::string_view(text + i + 1, count - i - 1));
            stasis::platform::debugOutput(line.c_str());
            return value;
        }
        }
        // The operator is forgotten; the sets stay until the next operator empties them.
        op = stasis::stoc::kNoOperator;
    }
    return value;
}
