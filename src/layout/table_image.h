// The table image: the frozen form of a whole stob table, the content of a value record (the
// value of the stob that holds the table).
//
//   offset 0    FE, the image mark
//   offset 1    version: 1 (0 is read, never written)
//   offset 2    table flags & 0x0003, big-endian (entry 0 and entry -1 in use)
//   offset 4    0, two bytes
//   offset 6    posCount, then posCountFrozen, negCount, negCountFrozen: big-endian, 4 bytes each
//   offset 22   one 4-byte big-endian stob record position per entry, in walk order
//
// Version 0 has no head of counts: frozen integers stand between its position lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stasis::layout {

inline constexpr std::uint8_t kImageMark = 0xFE;

inline constexpr std::uint16_t kImageVersion0 = 0;
inline constexpr std::uint16_t kImageVersion1 = 1;
// The only version written.
inline constexpr std::uint16_t kImageVersion = kImageVersion1;
// The table flags a version-1 image keeps: entry 0 and entry -1 in use.
inline constexpr std::uint16_t kImageTableFlags = 0x0003;

#pragma pack(push, 1)
struct ImageHead {
    std::uint8_t mark;               // kImageMark
    std::uint8_t version;            // 1 (0 is read, never written)
    std::uint8_t tableFlags[2];      // big-endian
    std::uint8_t unused[2];          // 0
    std::uint8_t posCount[4];        // big-endian
    std::uint8_t posCountFrozen[4];  // big-endian
    std::uint8_t negCount[4];        // big-endian
    std::uint8_t negCountFrozen[4];  // big-endian
    // one 4-byte stob record position per entry follows
};
#pragma pack(pop)

static_assert(sizeof(ImageHead) == 22);
static_assert(offsetof(ImageHead, mark) == 0);
static_assert(offsetof(ImageHead, version) == 1);
static_assert(offsetof(ImageHead, tableFlags) == 2);
static_assert(offsetof(ImageHead, unused) == 4);
static_assert(offsetof(ImageHead, posCount) == 6);
static_assert(offsetof(ImageHead, posCountFrozen) == 10);
static_assert(offsetof(ImageHead, negCount) == 14);
static_assert(offsetof(ImageHead, negCountFrozen) == 18);

// The bytes every version starts with: the mark and the version.
inline constexpr std::uint32_t kImageLeadBytes = offsetof(ImageHead, tableFlags);
// One element of the position list.
inline constexpr std::uint32_t kImagePositionBytes = 4;

}  // namespace stasis::layout
