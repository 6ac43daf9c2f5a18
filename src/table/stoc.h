// The stob table inside the library: reaching a Stoc's header and status record, and the index
// arithmetic that every operation on a single entry or on the whole table shares.
//
// Index fi lives on page number k of its side at slot s:
//   fi >= 0:  k = fi >> shift,   s = fi & mask
//   fi <  0:  m = -fi-1,  k = m >> shift,  s = m & mask
// Page 0 of each side is taken without the shift: it holds the most used entries (0, 1, -1, -2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_object.h"
#include "stasis32v45.h"

namespace stasis::stoc {

inline StasisTableHeader &headerOf(const StasisStoc *stoc) {
    return *host::record<StasisTableHeader>(stoc->header);
}

inline StasisStatusRecord &statusOf(const StasisStoc *stoc) {
    return *host::record<StasisStatusRecord>(stoc->status);
}

// Bytes from one stob block to the next: the flag word and blockSize bytes.
inline std::uint32_t strideOf(const StasisTableHeader &header) { return header.blockSize + 4u; }

// Only 20-byte blocks carry the alternate pair; reading it from a 12-byte block would read the
// next block, or run past the end of the page for the last slot.
inline bool hasAlternatePair(const StasisTableHeader &header) { return header.blockSize >= 20; }

inline StasisStobBlockAlt *alternate(StasisStobBlock *block) {
    return reinterpret_cast<StasisStobBlockAlt *>(block);
}

// -fi-1 for a negative index, computed without overflow (it is ~fi).
constexpr std::uint32_t negativeMagnitude(std::int32_t fi) { return ~static_cast<std::uint32_t>(fi); }

// Where an index lives: its page number, side and slot.
struct EntryPlace {
    std::uint32_t page;
    bool negative;
    std::uint32_t slot;
};

inline EntryPlace placeOf(const StasisTableHeader &header, std::int32_t fi) {
    // A shift of 32 or more would be undefined; "gi" never sets one, so masking changes nothing
    // for a table with a valid geometry.
    const unsigned shift = header.shift & 31u;
    if (fi >= 0) {
        const auto u = static_cast<std::uint32_t>(fi);
        if (fi < header.directCount) return {0, false, u};
        return {u >> shift, false, u & header.mask};
    }
    const std::uint32_t m = negativeMagnitude(fi);
    if (fi >= header.negThreshold) return {0, true, m};
    return {m >> shift, true, m & header.mask};
}

// The directory entry of page number k.
inline const StasisStocPage &directoryPage(const StasisStoc *stoc, std::uint32_t page) {
    return reinterpret_cast<const StasisStocPage *>(stoc + 1)[page];
}

inline HostWord blockPageOf(const StasisStoc *stoc, const EntryPlace &place) {
    const StasisStocPage &entry = directoryPage(stoc, place.page);
    return place.negative ? entry.blocksNegative : entry.blocksNonNegative;
}

inline HostWord valuePageOf(const StasisStoc *stoc, const EntryPlace &place) {
    const StasisStocPage &entry = directoryPage(stoc, place.page);
    return place.negative ? entry.valuesNegative : entry.valuesNonNegative;
}

inline StasisStobBlock *blockAt(const StasisStoc *stoc, const StasisTableHeader &header,
                                const EntryPlace &place) {
    std::byte *page = host::body(blockPageOf(stoc, place));
    return reinterpret_cast<StasisStobBlock *>(page + std::size_t{place.slot} * strideOf(header));
}

inline StasisStobBlock *blockOf(const StasisStoc *stoc, std::int32_t fi) {
    const StasisTableHeader &header = headerOf(stoc);
    return blockAt(stoc, header, placeOf(header, fi));
}

// Address of fi's value slot.
inline std::byte *valueSlotOf(const StasisStoc *stoc, std::int32_t fi) {
    const EntryPlace place = placeOf(headerOf(stoc), fi);
    return host::body(valuePageOf(stoc, place)) + std::size_t{place.slot} * 4;
}

// The validity test without reporting: entry 0 and -1 by the table flags, 1..posCount, and
// -2..-(negCount+1).
bool isInUse(const StasisStoc *stoc, std::int32_t fi);

// The content of fi's value slot.
HostWord cachedValue(const StasisStoc *stoc, std::int32_t fi);
// Stores `value` into fi's value slot and runs the store check when the value needs one.
void storeValue(StasisStoc *stoc, std::int32_t fi, HostWord value);

// True when `value` is a table object: an object whose class word is the second word of the
// current call's context object. Decides stob flag F.
bool isNestedTable(HostWord value);

// Sets or clears stob flag F of `block` for the value just stored.
inline void markNestedTable(StasisStobBlock *block, HostWord value) {
    if (isNestedTable(value))
        block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_F);
    else
        block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_F);
}

}  // namespace stasis::stoc
