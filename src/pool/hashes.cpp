// The two hashes of a key: the region hash picks the region (modulo the region count), the slot
// hash the first slot of the probe inside it (modulo the slot count). Both read key bytes 18 to 22
// of the record image only, in unsigned 32-bit arithmetic that drops any carry out of bit 31.
#include <cstdint>

#include "stasis32v45/pool.h"

namespace {

struct KeyBytes {
    std::uint32_t k18, k19, k20, k21, k22;
};

// Record bytes 18 to 22 are key bytes 2 to 6 (the key starts at record byte 16).
KeyBytes keyBytes(const StasisPoolRecord *record) {
    const std::uint8_t *k = record->key;
    return {k[18 - STASIS_POOL_KEY_OFFSET], k[19 - STASIS_POOL_KEY_OFFSET], k[20 - STASIS_POOL_KEY_OFFSET],
            k[21 - STASIS_POOL_KEY_OFFSET], k[22 - STASIS_POOL_KEY_OFFSET]};
}

}  // namespace

// The terms do not overlap: k18's low nibble, k19, k20, k22, k21's high nibble.
extern "C" uint32_t STASIS_STDCALL CalcRegionHash(const StasisPoolRecord *record) {
    const KeyBytes k = keyBytes(record);
    return ((k.k18 & 0x0Fu) << 28) + (k.k19 << 20) + (k.k20 << 12) + (k.k22 << 4) + (k.k21 >> 4);
}

// The last two terms overlap in bits 2 and 3, so their sum may carry.
extern "C" uint32_t STASIS_STDCALL CalcStobHash(const StasisPoolRecord *record) {
    const KeyBytes k = keyBytes(record);
    return ((k.k18 & 0x3Fu) << 26) + (k.k19 << 18) + (k.k20 << 10) + (k.k22 << 2) + (k.k21 >> 4);
}
