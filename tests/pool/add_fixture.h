// A pool of two regions with eight position words, for the cases that add objects to it; shared by
// the cases that go through the shipped binary (add_test.cpp) and those that need the library's
// objects (add_objects_test.cpp).
#pragma once

#include <cstdint>

#include "pool_fixture.h"
#include "refhost/file_convention.h"

namespace stasis::test {

class AddTest : public PoolTest {
protected:
    AddTest() { createPool({.listCapacity = 8, .regionCount = 2}); }

    static Bytes valueOf(std::uint32_t n) {
        Bytes bytes(n);
        for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return bytes;
    }
    static std::uint8_t classFor(std::uint32_t bytes) {
        constexpr auto bounds = refhost::standardSizeClasses();
        std::uint8_t c = 0;
        while (bounds[c] < bytes) ++c;
        return c;
    }
};

}  // namespace stasis::test
