// The region hash and the slot hash: known vectors, the carry of the slot hash, and the key bytes
// that never change them.
#include <cstring>

#include "pool_fixture.h"

namespace stasis::test {
namespace {

StasisPoolRecord recordWith(const std::uint8_t (&k18to22)[5]) {
    StasisPoolRecord record{};
    std::memcpy(record.key + 2, k18to22, 5);
    return record;
}

struct HashCase {
    std::uint8_t keyBytes[5];  // record bytes 18 to 22
    std::uint32_t regionHash;
    std::uint32_t stobHash;
    std::uint32_t firstSlot;
};

TEST(PoolHashes, KnownVectors) {
    const HashCase cases[] = {
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, 0x234569A7u, 0x48D15A6Fu, 228},
        // The slot hash's overlapping terms carry out of bit 31 and wrap.
        {{0xFF, 0xFF, 0xFF, 0xF0, 0xFF}, 0xFFFFFFFFu, 0x0000000Bu, 11},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, 0u, 0u, 0},
        // Only k18's low nibble (region) or low six bits (slot) count.
        {{0xF1, 0x00, 0x00, 0x00, 0x00}, 0x10000000u, 0xC4000000u, 0xC4000000u % 251},
        // k21 contributes its high nibble only.
        {{0x00, 0x00, 0x00, 0x0F, 0x00}, 0u, 0u, 0},
    };
    for (const HashCase &c : cases) {
        const StasisPoolRecord record = recordWith(c.keyBytes);
        EXPECT_EQ(CalcRegionHash(&record), c.regionHash);
        EXPECT_EQ(CalcStobHash(&record), c.stobHash);
        EXPECT_EQ(CalcStobHash(&record) % STASIS_POOL_REGION_SLOTS, c.firstSlot);
    }
}

TEST(PoolHashes, BytesOutsideEighteenToTwentyTwoDoNotCount) {
    const std::uint8_t keyBytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const StasisPoolRecord plain = recordWith(keyBytes);
    StasisPoolRecord other = plain;
    other.key[0] = 0xAB;  // byte 16
    other.key[1] = 0xCD;  // byte 17
    other.keyExtra = 0xEF;  // byte 23
    std::memset(&other, 0x77, STASIS_POOL_KEY_OFFSET);  // the record's head
    EXPECT_EQ(CalcRegionHash(&other), CalcRegionHash(&plain));
    EXPECT_EQ(CalcStobHash(&other), CalcStobHash(&plain));
}

// 97 and 251 are coprime: 251 steps from any slot visit every slot once.
TEST(PoolHashes, ProbeStepVisitsEverySlot) {
    std::uint32_t slot = 200;
    const std::uint32_t expectedStart[] = {200, 46, 143, 240, 86};
    bool seen[STASIS_POOL_REGION_SLOTS] = {};
    for (std::uint32_t i = 0; i < STASIS_POOL_REGION_SLOTS; ++i) {
        if (i < 5) {
            EXPECT_EQ(slot, expectedStart[i]);
        }
        EXPECT_FALSE(seen[slot]) << slot;
        seen[slot] = true;
        slot = nextSlot(slot);
    }
}

}  // namespace
}  // namespace stasis::test
