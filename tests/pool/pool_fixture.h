// A database file with a pool in a temporary folder and the pool objects of one user on it, with
// the standard size classes. The pool exports are called as the host calls them; the file is
// inspected on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "refhost/pool_host.h"
#include "stasis32v45.h"
#include "temp_dir.h"

#include "file_bytes.h"

namespace stasis::test {

// Overwrites a little-endian word of the file at `position`.
void patchLE32(const std::string &path, std::uint32_t position, std::uint32_t value);
std::uint32_t wordAt(const Bytes &bytes, std::uint32_t position);

// A key whose region hash and slot hash bytes (18 to 22) are `k18`..`k22`; bytes 16 and 17 set
// apart keys that hash alike.
refhost::PoolKey makeKey(std::uint8_t k18, std::uint8_t k19, std::uint8_t k20, std::uint8_t k21,
                         std::uint8_t k22, std::uint8_t k16 = 0, std::uint8_t k17 = 0);
// The first slot of the probe for `key` in a region of 251 slots.
std::uint32_t firstSlot(const refhost::PoolKey &key);
// A key, different for every `n`, whose first slot is `slot` (bytes 16 and 17 carry `n`).
refhost::PoolKey keyForSlot(std::uint32_t slot, std::uint16_t n = 0);
// The probe position after `slot`.
constexpr std::uint32_t nextSlot(std::uint32_t slot) {
    return slot + STASIS_POOL_PROBE_STEP >= STASIS_POOL_REGION_SLOTS
               ? slot + STASIS_POOL_PROBE_STEP - STASIS_POOL_REGION_SLOTS
               : slot + STASIS_POOL_PROBE_STEP;
}

class PoolTest : public BoundHost {
protected:
    PoolTest();

    // Writes the pool file with `layout` (and remembers the layout).
    void createPool(const refhost::PoolLayout &layout = {});

    Bytes fileBytes() const { return readWholeFile(path); }
    // The region image at `position` as it stands in the file.
    StasisPoolRegion regionAt(std::uint32_t position) const;
    StasisPoolRegion region(std::uint32_t i) const { return regionAt(refhost::regionPosition(layout, i)); }
    std::uint32_t slotOf(const StasisPoolRegion &region, std::uint32_t slot) const {
        return StasisLoadLE32(region.slots[slot]);
    }

    StasisPoRecord &po(HostWord object) const { return *refhost::recordOf<StasisPoRecord>(object); }

    // Appends a pool record for `key` with _AddStob (no value, no index entry), writes it to the
    // file and returns its position.
    std::uint32_t appendRecord(const refhost::PoolKey &key, std::uint8_t keyExtra = 0);
    // Overwrites one byte of the file.
    void patchByte(std::uint32_t position, std::uint8_t value);
    // Adds an object with `value` as its frozen bytes through MuStAddPoq.
    std::int32_t add(HostWord poObject, const Bytes &value = {0x42}, std::uint32_t align = 1);
    std::int32_t search(HostWord poObject, std::uint32_t flags) {
        return MuStSearchPoq(user.descriptor(), poObject, user.database(), user.array(), flags);
    }

    TempDir dir;
    std::string path;
    OpenFile file;
    refhost::PoolClasses classes;
    refhost::PoolHost user;
    refhost::PoolLayout layout;
};

}  // namespace stasis::test
