#include "host/size_classes.h"

#include <array>

#include "stasis32v45.h"

namespace stasis::host {

namespace {
std::uint8_t count = 0;
std::array<std::uint32_t, kClassSlots> bounds{};
}  // namespace

std::uint8_t ruffCount() { return count; }
std::uint32_t ruffBound(std::uint8_t sizeClass) { return bounds[sizeClass]; }
void setRuffBound(std::uint8_t sizeClass, std::uint32_t bound) { bounds[sizeClass] = bound; }
void putClassesInUse() { count = kClassesInUse; }

void resetSizeClasses() {
    count = 0;
    bounds.fill(0);
}

}  // namespace stasis::host

// A linear search: the bounds rise with the class number, so the first bound that holds the count
// is the smallest class. A count above every bound yields the class count itself; its bound
// (entry 204 of 256) is whatever the host stored there.
extern "C" uint32_t STASIS_STDCALL StasisInt2Ruff(uint32_t byteCount) {
    using namespace stasis::host;
    const std::uint8_t inUse = ruffCount();
    for (std::uint8_t c = 0; c < inUse; ++c)
        if (ruffBound(c) >= byteCount) return c;
    return inUse;
}
