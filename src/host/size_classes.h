// The module-wide size classes of file records: `ruffBounds`[c] is the largest byte count of
// class c and the length of a class-c data area; classes 0 to `ruffCount` - 1 are in use.
//
// Finding the class of a byte count is the hot step of every record write, so the classes are
// indexed: the index is rebuilt whenever the host changes a bound or the count, and a lookup is one
// index read and, at most, a step or two along the bounds (classOf).
#pragma once

#include <cstdint>

namespace stasis::host {

inline constexpr std::uint8_t kClassesInUse = 204;
inline constexpr std::uint32_t kClassSlots = 256;

std::uint8_t ruffCount();
std::uint32_t ruffBound(std::uint8_t sizeClass);

// A class and its bound, the length of its data area.
struct SizeClass {
    std::uint8_t number;
    std::uint32_t bound;
};

// The smallest class in use whose bound holds `byteCount` (compared unsigned), or the class count
// when none does (also when no class is in use), with that class's bound: StasisInt2Ruff and
// ruffBound in one lookup.
SizeClass classOf(std::uint32_t byteCount);

void setRuffBound(std::uint8_t sizeClass, std::uint32_t bound);
// The only count that can be set: every class from 0 to 203 in use.
void putClassesInUse();
void resetSizeClasses();

}  // namespace stasis::host
