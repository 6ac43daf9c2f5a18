// The reference host's side of the shared pool: a new database file with an empty pool index, and
// the host objects through which one user names the pool in every call.
//
// File: the reference head (file_convention.h), zeros up to 512, the primary super-region at 512
// (marker byte, listCapacity position words of which the first regionCount name regions), then
// the regions, 1024 bytes each, right after the super-region. Byte 35 stays a zero of the padding.
//
// Objects of one user: the descriptor (slots 2, 3, 4 lead to the database, po and cache classes),
// the database object (slot 2 leads to the Fsbuf, slot 3 to the Fzbuf of pooled values, slot 12
// holds the user number as a tagged integer), po records, caches and result arrays. Every user
// binds its own Fsbuf to its own handle, so each process (or each handle in one process) locks
// and reads the file for itself.
#pragma once

#include <array>
#include <cstdint>

#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace refhost {

struct PoolLayout {
    std::uint32_t listCapacity = 16;
    std::uint32_t regionCount = 1;
    std::uint8_t marker = 0x50;
};

using PoolKey = std::array<std::uint8_t, STASIS_POOL_KEY_SIZE>;

// The position of region i in a file made by PoolHost::create with `layout`.
constexpr std::uint32_t regionPosition(const PoolLayout &layout, std::uint32_t i) {
    return STASIS_POOL_SUPER_REGION_POS + STASIS_POOL_SUPER_HEAD_SIZE + 4 * layout.listCapacity +
           STASIS_POOL_REGION_SIZE * i;
}

// An empty region image: the marks, 251 slots, probe step 97.
StasisPoolRegion emptyRegion();

// The classes a host program uses for its pool objects; every user of one program shares them.
struct PoolClasses {
    HostWord database = 0;
    HostWord po = 0;
    HostWord cache = 0;
    static PoolClasses make(RefHost &host);
};

class PoolHost {
public:
    // The objects of user `user` on the open file `handle`.
    PoolHost(RefHost &host, const PoolClasses &classes, std::uint32_t handle, std::uint8_t user,
             std::uint32_t fsbufCapacity = 4096, std::uint32_t fzbufCapacity = 4096);

    // Writes a new database with an empty pool into the (empty) file. 0 or a negative status.
    std::int32_t create(const PoolLayout &layout);

    HostWord descriptor() const { return descriptor_; }
    HostWord database() const { return database_; }
    HostWord array() const { return array_; }
    StasisFsbuf *fsbuf() const { return recordOf<StasisFsbuf>(fsbuf_); }
    StasisFzbuf *fzbuf() const { return recordOf<StasisFzbuf>(fzbuf_); }
    const PoolClasses &classes() const { return classes_; }

    // A new po record of the po class whose image carries `key` (and `keyExtra` in byte 23).
    HostWord po(const PoolKey &key, std::uint8_t keyExtra = 0);
    // A cache object: its first slot holds an array of `rows` arrays of `cols` slots (nil).
    HostWord cache(std::uint32_t rows, std::uint32_t cols);
    // A one-slot result array.
    HostWord result() { return host_.array(1); }

    // Puts `bytes` alone into the Fzbuf of pooled values.
    void setValue(const void *bytes, std::uint32_t count);

private:
    RefHost &host_;
    PoolClasses classes_;
    HostWord fsbuf_;
    HostWord fzbuf_;
    HostWord database_;
    HostWord descriptor_;
    HostWord array_;
};

}  // namespace refhost
