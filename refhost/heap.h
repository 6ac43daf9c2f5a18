// The reference host's object heap: host objects with real headers, all below 4 GiB.
//
// Each object is laid out as the library expects to find it:
//
//   body-12  size, 32 bits          (long form only)
//   body-8   size, 8 bits           (short form)
//   body-5   flag byte: 0x10 byte object, 0x20 one extra byte counted, 0x80 long size form
//   body-4   class word
//   body     the bytes, or 32-bit slots
//
// Objects never move. They are freed all at once by reset(), or one by one by release(), which
// keeps the object's place for the next object of the same footprint (the library keeps no host
// object between calls beyond the ones it documents, so a host may reuse what it dropped). Under
// AddressSanitizer the gaps between objects (and the bytes past a byte object's last byte) are
// poisoned, and so is a released object until it is handed out again, so an access that runs out
// of one host object, or into a dropped one, is reported instead of silently reading its neighbour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "stasis32v45/abi.h"

namespace refhost {

enum class ObjectFormat { bytes, pointers };

class HostHeap {
public:
    explicit HostHeap(std::size_t capacityBytes = kDefaultCapacity);
    ~HostHeap();
    HostHeap(const HostHeap &) = delete;
    HostHeap &operator=(const HostHeap &) = delete;

    static constexpr std::size_t kDefaultCapacity = std::size_t{256} << 20;

    // A new object of `size` bytes or slots, zero-filled. `countsExtraByte` sets flag 0x20 on a
    // byte object: its size field then counts one byte more than its contents, and that byte (a
    // terminating zero, as the host keeps behind a string) follows the contents in memory, where a
    // transfer of the object's stated size reads or writes it. `forceLongForm` uses
    // the 32-bit size field even for a size that fits 8 bits.
    HostWord allocate(HostWord classWord, ObjectFormat format, std::uint32_t size,
                      bool countsExtraByte = false, bool forceLongForm = false);

    // Gives `object` (allocated here and no longer referenced) back for reuse by a later
    // allocation of the same footprint.
    void release(HostWord object);

    // Frees every object at once.
    void reset();

    bool contains(HostWord object) const;
    std::size_t bytesInUse() const { return cursor_ - base_; }

private:
    std::uintptr_t base_ = 0;
    std::uintptr_t cursor_ = 0;
    // The end of the furthest object ever handed out: the memory past it was never written.
    std::uintptr_t everHandedOut_ = 0;
    std::uintptr_t limit_ = 0;
    // Released objects' header addresses, by footprint (header and body bytes, 8-byte aligned).
    std::unordered_map<std::uintptr_t, std::vector<std::uintptr_t>> released_;
};

}  // namespace refhost
