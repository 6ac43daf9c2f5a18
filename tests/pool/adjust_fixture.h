// Pool files whose regions are adjusted: a pool written anew into the test's file, keys added to
// it through one owner, and the file's words read and written beside the library. Shared by the
// cases that go through the shipped binary (adjust_test.cpp) and those that need the library's
// objects (adjust_objects_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "host_fixture.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "temp_dir.h"

namespace stasis::test {

inline constexpr std::uint32_t kSuper = STASIS_POOL_SUPER_REGION_POS;
inline constexpr std::uint64_t kWriterLock = STASIS_POOL_WRITER_LOCK_BYTE;
inline constexpr std::uint32_t kRelocatedPosAt = kSuper + offsetof(StasisSuperRegionHead, relocatedPos);
inline constexpr std::uint32_t kListCapacityAt = kSuper + offsetof(StasisSuperRegionHead, listCapacity);
inline constexpr std::uint32_t kRegionCountAt = kSuper + offsetof(StasisSuperRegionHead, regionCount);
inline constexpr std::uint32_t kGenerationAt = kSuper + offsetof(StasisSuperRegionHead, generation);
inline constexpr std::uint32_t kRelocatedWordsAt = kSuper + offsetof(StasisSuperRegionHead, relocatedWords);
inline constexpr std::uint32_t kListAt = kSuper + STASIS_POOL_SUPER_HEAD_SIZE;
inline constexpr std::uint32_t kSlotCountOffset = offsetof(StasisPoolRegion, slotCount);
inline constexpr std::uint32_t kProbeStepOffset = offsetof(StasisPoolRegion, probeStep);
inline constexpr std::uint32_t kSlotsOffset = offsetof(StasisPoolRegion, slots);
inline constexpr std::uint32_t kStateOffset = offsetof(StasisPoolRecord, state);

// Keys whose bytes 16 to 22 all differ from one number to the next.
inline refhost::PoolKey keyOf(std::uint32_t n) {
    const std::uint32_t x = n * 2654435761u;
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(x >> 24),
            static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(x ^ (x >> 13))};
}

class PoolAdjust : public BoundHost {
protected:
    PoolAdjust() { refhost::installStandardSizeClasses(); }

    // Writes a new pool into the (emptied) file.
    void create(refhost::PoolLayout layout) {
        ASSERT_TRUE(resizeFile(file.handle(), 0));
        StpFsbufInit(owner.fsbuf(), file.handle());
        pos.clear();
        ASSERT_EQ(owner.create(layout), 0);
    }

    // Adds `count` keys from number `first` on; their po records are kept in `pos`.
    void add(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t n = first; n < first + count; ++n) {
            const HostWord po = owner.po(keyOf(n));
            const std::uint8_t value[] = {static_cast<std::uint8_t>(n), 0x42};
            owner.setValue(value, sizeof value);
            ASSERT_EQ(MuStAddPoq(owner.descriptor(), po, owner.database(), owner.array(), 1), 0) << "key " << n;
            pos.push_back(po);
        }
    }

    std::int32_t find(std::uint32_t n) {
        const HostWord po = owner.po(keyOf(n));
        return MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(), STASIS_POOL_ABSENT_IS_ERROR);
    }

    // Keys among the first `count` that the index does not find.
    int missing(std::uint32_t count) {
        int absent = 0;
        for (std::uint32_t n = 0; n < count; ++n) absent += find(n) != 0;
        return absent;
    }

    std::int32_t adjust() { return MuStAdjustRegions(owner.descriptor(), owner.database(), owner.array()); }

    Bytes onDisk() const {
        Bytes bytes(static_cast<std::size_t>(stasis::test::fileSize(file.handle())));
        EXPECT_EQ(readAt(file.handle(), bytes.data(), bytes.size(), 0), static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }
    std::uint32_t fileSize() const { return static_cast<std::uint32_t>(stasis::test::fileSize(file.handle())); }
    std::uint32_t word(std::uint32_t at) const {
        std::uint8_t bytes[4] = {};
        EXPECT_EQ(readAt(file.handle(), bytes, 4, at), 4);
        return StasisLoadLE32(bytes);
    }
    void setWord(std::uint32_t at, std::uint32_t value) const {
        std::uint8_t bytes[4];
        StasisStoreLE32(bytes, value);
        ASSERT_EQ(writeAt(file.handle(), bytes, 4, at), 4);
    }
    void setByte(std::uint32_t at, std::uint8_t value) const { ASSERT_EQ(writeAt(file.handle(), &value, 1, at), 1); }

    TempDir dir;
    OpenFile file{dir.file("pool")};
    refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    refhost::PoolHost owner{host, classes, file.handle(), 1};
    std::vector<HostWord> pos;
};

}  // namespace stasis::test
