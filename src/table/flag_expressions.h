// Flag expressions: the debugger line written for an invalid operator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stasis::stoc {

// The debug output buffer holds 256 bytes, the terminating zero included.
inline constexpr std::size_t kDebugLineBytes = 256;

// The line "TheFlipper <rest>\n" for the part of the expression after the invalid operator. The
// rest is shown up to its first zero byte and cut to the room the buffer leaves, so the closing
// bracket and the newline are always there.
std::string badOperatorLine(std::string_view rest);

}  // namespace stasis::stoc
