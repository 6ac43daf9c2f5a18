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
// Objects never move. The heap lives in one address range below 4 GiB, reserved when the heap is
// made (as large as the address space allows, up to the limit asked for) and committed page by
// page as objects are taken from its end. An object is freed by release() (the library keeps no
// host object between calls beyond the ones it documents, so a host may reuse what it dropped):
// its place joins the free places beside it and serves later objects of any size that fits, a
// free place that reaches the end gives the end back, and the pages inside a large free place go
// back to the system. reset() frees every object at once.
//
// A heap that cannot grow (its range is full, or the system has no memory to commit) answers 0
// from tryAllocate(), and allocate() throws HeapExhausted; the database turns either into a
// status. Under AddressSanitizer the gaps between objects (and the bytes past a byte object's last
// byte) are poisoned, and so is a released object until its place is handed out again, so an
// access that runs out of one host object, or into a dropped one, is reported instead of silently
// reading its neighbour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "refhost/heap_reserve.h"
#include "stasis32v45/abi.h"

namespace refhost {

enum class ObjectFormat { bytes, pointers };

// What allocate() throws when the heap cannot grow.
class HeapExhausted : public std::bad_alloc {
public:
    const char *what() const noexcept override { return "refhost: the host heap is full"; }
};

class HostHeap {
public:
    // A heap that grows to at most `limitBytes` (less when the address space below 4 GiB has no
    // free range that large). Throws HeapExhausted when not even a small range can be reserved.
    explicit HostHeap(std::size_t limitBytes = kDefaultCapacity);
    ~HostHeap();
    HostHeap(const HostHeap &) = delete;
    HostHeap &operator=(const HostHeap &) = delete;

    // The most a heap grows to unless its host asks for less: address space only, since pages
    // are committed as they are used.
    static constexpr std::size_t kDefaultCapacity = sizeof(void *) == 8 ? std::size_t{2} << 30 : std::size_t{512} << 20;

    // A new object of `size` bytes or slots, zero-filled. `countsExtraByte` sets flag 0x20 on a
    // byte object: its size field then counts one byte more than its contents, and that byte (a
    // terminating zero, as the host keeps behind a string) follows the contents in memory, where a
    // transfer of the object's stated size reads or writes it. `forceLongForm` uses
    // the 32-bit size field even for a size that fits 8 bits. Throws HeapExhausted when the heap
    // cannot grow, std::length_error for a size no header can state.
    HostWord allocate(HostWord classWord, ObjectFormat format, std::uint32_t size,
                      bool countsExtraByte = false, bool forceLongForm = false);
    // The same, answering 0 when the heap cannot grow or the size is too large.
    HostWord tryAllocate(HostWord classWord, ObjectFormat format, std::uint32_t size,
                         bool countsExtraByte = false, bool forceLongForm = false) noexcept;

    // Gives `object` (allocated here and no longer referenced) back for reuse.
    void release(HostWord object);

    // Frees every object at once.
    void reset();

    bool contains(HostWord object) const;
    // The bytes that live objects take, with their headers and the gaps between them.
    std::size_t bytesInUse() const { return liveBytes_; }
    // The bytes from the start of the range to the end of the last object: in use or free.
    std::size_t bytesSpanned() const { return cursor_ - base_; }
    // The bytes committed up to the end of the heap (free places inside may have given theirs
    // back).
    std::size_t bytesCommitted() const { return committedEnd_ - base_; }
    // The most it can grow to: the reserved range.
    std::size_t capacity() const { return range_.bytes; }
    // The number of free places between objects.
    std::size_t freePlaces() const { return freeByAddress_.size(); }

private:
    struct FreePlace {
        std::uintptr_t bytes;
        // Pages inside were given back, and are committed again before they are handed out.
        bool givenBack;
    };
    std::uintptr_t takeFreePlace(std::uintptr_t bytes);
    std::uintptr_t takeFromEnd(std::uintptr_t bytes);
    void addFreePlace(std::uintptr_t start, std::uintptr_t bytes);
    void removeFreePlace(std::map<std::uintptr_t, FreePlace>::iterator place);
    void giveBackInside(std::uintptr_t start, FreePlace &place);
    void giveBackEnd();

    ReservedRange range_;
    std::uintptr_t base_ = 0;
    std::uintptr_t cursor_ = 0;
    std::uintptr_t limit_ = 0;
    std::uintptr_t committedEnd_ = 0;
    // The highest committedEnd_ so far: the poisoned part of the range.
    std::uintptr_t touchedEnd_ = 0;
    std::size_t liveBytes_ = 0;
    // Free places by address (to join neighbours) and by size, then address (best fit).
    std::map<std::uintptr_t, FreePlace> freeByAddress_;
    std::set<std::pair<std::uintptr_t, std::uintptr_t>> freeBySize_;
};

}  // namespace refhost
