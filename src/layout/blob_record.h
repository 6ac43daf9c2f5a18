// The blob record: a value record whose data area starts with the blob mark and a length.
//
//   offset 0        FD, the value record mark
//   offset 1        size class c, chosen for n + 5 (mark and length count with the bytes)
//   offset 2        D5, the blob mark
//   offset 3..6     n, the blob's length: unsigned 32 bits, least significant byte first (the
//                   only little-endian number of a value record)
//   offset 7..      the n bytes
//   offset 7 + n    DD, end mark, when n is below the class size
//   offset 6 + cap  DD, second end mark: the record's last byte, so that the file covers the
//                   whole class extent without the gap being written byte by byte
//
// The null blob is the seven head bytes alone. A blob record is only ever appended; it is never
// rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/value_record.h"

namespace stasis::layout::blob {

inline constexpr std::uint8_t kBlobMark = 0xD5;

#pragma pack(push, 1)
struct BlobRecordHead {
    std::uint8_t mark;       // kValueRecordMark
    std::uint8_t sizeClass;  // the class of n + 5
    std::uint8_t blobMark;   // kBlobMark
    std::uint8_t length[4];  // n, little-endian
    // the n bytes follow
};
#pragma pack(pop)

static_assert(sizeof(BlobRecordHead) == 7);
static_assert(offsetof(BlobRecordHead, mark) == offsetof(ValueRecordHead, mark));
static_assert(offsetof(BlobRecordHead, sizeClass) == offsetof(ValueRecordHead, sizeClass));
static_assert(offsetof(BlobRecordHead, blobMark) == sizeof(ValueRecordHead));
static_assert(offsetof(BlobRecordHead, length) == 3);

// Mark, class byte, blob mark and the four length bytes.
inline constexpr std::uint32_t kHeadBytes = sizeof(BlobRecordHead);
// The part of the head that the size class covers, the data area's part: the blob mark and the
// length.
inline constexpr std::uint32_t kClassedHeadBytes = sizeof(BlobRecordHead) - offsetof(BlobRecordHead, blobMark);
static_assert(kClassedHeadBytes == 5);

// The largest length whose classed size n + 5 still counts in 32 bits. A length of 0xFFFFFFFF
// could not be told apart from a failed read of the length word either.
inline constexpr std::uint32_t kLargestLength = UINT32_MAX - kClassedHeadBytes;

// Where the blob's bytes and its two end marks stand, from the record's position.
struct Extent {
    std::uint32_t firstByte;      // offset 7
    std::uint32_t firstEndMark;   // offset 7 + n
    std::uint32_t secondEndMark;  // offset 6 + cap, the record's last byte
};

constexpr Extent extentOf(std::uint32_t length, std::uint32_t classBytes) {
    return {kHeadBytes, kHeadBytes + length, kHeadBytes - 1 + classBytes};
}

}  // namespace stasis::layout::blob
