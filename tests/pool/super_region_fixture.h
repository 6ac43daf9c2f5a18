// Reading the current super-region of the test's pool file: the block _ReadSuperRegion returns,
// copied out and freed, and relocated super-regions appended to the file. Shared by the cases
// that go through the shipped binary (super_region_test.cpp) and those that need the library's
// objects (super_region_objects_test.cpp).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "pool_fixture.h"

namespace stasis::test {

inline constexpr std::uint32_t kRelocatedPosField = STASIS_POOL_SUPER_REGION_POS + 4;
inline constexpr std::uint32_t kListCapacityField = STASIS_POOL_SUPER_REGION_POS + 8;
inline constexpr std::uint32_t kRegionCountField = STASIS_POOL_SUPER_REGION_POS + 12;
inline constexpr std::uint32_t kRelocatedWordsField = STASIS_POOL_SUPER_REGION_POS + 20;

class SuperRegionReader : public PoolTest {
protected:
    // Frees a block that _ReadSuperRegion returned: with the C runtime's free, as its callers do.
    virtual void freeBlock(void *block) { std::free(block); }

    // Reads the super-region; on success copies out the block and frees it.
    std::int32_t read(Bytes &block, std::uint32_t bytes) {
        void *address = reinterpret_cast<void *>(std::uintptr_t{1});
        const std::int32_t status = _ReadSuperRegion(user.fsbuf(), &address);
        if (status != 0) {
            EXPECT_EQ(address, nullptr);
            return status;
        }
        EXPECT_NE(address, nullptr);
        block.assign(static_cast<std::uint8_t *>(address), static_cast<std::uint8_t *>(address) + bytes);
        freeBlock(address);
        return status;
    }

    // Appends a relocated super-region naming `regions` positions and points the primary at it.
    std::uint32_t relocate(std::uint32_t regions, std::uint32_t words, std::uint32_t regionCount) {
        Bytes bytes = fileBytes();
        const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
        Bytes block(STASIS_POOL_SUPER_HEAD_SIZE + 4 * regions, 0);
        block[0] = layout.marker;
        StasisStoreLE32(block.data() + 8, regionCount);
        StasisStoreLE32(block.data() + 12, regionCount);
        StasisStoreLE32(block.data() + 16, 1);
        for (std::uint32_t i = 0; i < regions; ++i) StasisStoreLE32(block.data() + 32 + 4 * i, 0x1000 + i);
        bytes.insert(bytes.end(), block.begin(), block.end());
        StasisStoreLE32(bytes.data() + kRelocatedPosField, at);
        StasisStoreLE32(bytes.data() + kRelocatedWordsField, words);
        writeWholeFile(path, bytes);
        return at;
    }
};

}  // namespace stasis::test
