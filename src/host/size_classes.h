// The module-wide size classes of file records: `ruffBounds`[c] is the largest byte count of
// class c and the length of a class-c data area; classes 0 to `ruffCount` - 1 are in use.
#pragma once

#include <cstdint>

namespace stasis::host {

inline constexpr std::uint8_t kClassesInUse = 204;
inline constexpr std::uint32_t kClassSlots = 256;

std::uint8_t ruffCount();
std::uint32_t ruffBound(std::uint8_t sizeClass);

void setRuffBound(std::uint8_t sizeClass, std::uint32_t bound);
// The only count that can be set: every class from 0 to 203 in use.
void putClassesInUse();
void resetSizeClasses();

}  // namespace stasis::host
