// The records that a stob table leaves in the database file, byte by byte, and the big-endian
// load and store helpers through which every number of them passes.
//
//   value record   FD, size class c, then a data area of ruffBounds[c] bytes: the stored bytes,
//                  an end mark DD when they do not fill the area, then filler nobody reads
//   stob record    FF, form (0: 12 bytes, 1: 20 bytes), valPos, valPosNew, 0, flags | R,
//                  and in the 20-byte form altPos, altPosNew
//   table image    FE, version 1, table flags (16 bits), 0, the counts twice each, then one
//                  stob record position per entry in walk order
//
// Every position is a 32-bit big-endian byte offset from the start of the file; 0 means none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stasis::stoc::file {

inline constexpr std::uint8_t kValueRecordMark = 0xFD;
inline constexpr std::uint8_t kImageMark = 0xFE;
inline constexpr std::uint8_t kStobRecordMark = 0xFF;
inline constexpr std::uint8_t kEndMark = 0xDD;

// Byte 35 of a shared database is the append lock: locked, never written as data.
inline constexpr std::uint32_t kAppendLockByte = 35;

// The largest class byte a strict reader accepts in a value record it is about to rewrite.
inline constexpr std::uint8_t kLargestStrictClass = 217;

// Value records are classed by their stored length rounded up to this many bytes.
inline constexpr std::uint32_t kValueAlignment = 2;

// Filler is reserved in pieces no larger than this.
inline constexpr std::uint32_t kFillerPiece = 64;

inline constexpr std::uint16_t kImageVersion = 1;
// The table flags a version-1 image keeps: entry 0 and entry -1 in use.
inline constexpr std::uint16_t kImageTableFlags = 0x0003;

inline std::uint32_t loadBE32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint16_t loadBE16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void storeBE32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeBE16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

#pragma pack(push, 1)

struct ValueRecordHead {
    std::uint8_t mark;       // kValueRecordMark
    std::uint8_t sizeClass;  // index into ruffBounds; the data area follows
};

// The 20-byte form; the 12-byte form is its first 12 bytes.
struct StobRecord {
    std::uint8_t mark;          // kStobRecordMark
    std::uint8_t form;          // 0: 12 bytes, 1: 20 bytes
    std::uint8_t valPos[4];     // big-endian
    std::uint8_t valPosNew[4];  // big-endian
    std::uint8_t zero;          // 0
    std::uint8_t flags;         // stored stob flags R F D O W U, with R set
    std::uint8_t altPos[4];     // 20-byte form only
    std::uint8_t altPosNew[4];  // 20-byte form only
};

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

static_assert(sizeof(ValueRecordHead) == 2);
static_assert(offsetof(ValueRecordHead, mark) == 0);
static_assert(offsetof(ValueRecordHead, sizeClass) == 1);

static_assert(sizeof(StobRecord) == 20);
static_assert(offsetof(StobRecord, mark) == 0);
static_assert(offsetof(StobRecord, form) == 1);
static_assert(offsetof(StobRecord, valPos) == 2);
static_assert(offsetof(StobRecord, valPosNew) == 6);
static_assert(offsetof(StobRecord, zero) == 10);
static_assert(offsetof(StobRecord, flags) == 11);
static_assert(offsetof(StobRecord, altPos) == 12);
static_assert(offsetof(StobRecord, altPosNew) == 16);
inline constexpr std::uint32_t kShortStobRecord = 12;
inline constexpr std::uint32_t kLongStobRecord = 20;

static_assert(sizeof(ImageHead) == 22);
static_assert(offsetof(ImageHead, mark) == 0);
static_assert(offsetof(ImageHead, version) == 1);
static_assert(offsetof(ImageHead, tableFlags) == 2);
static_assert(offsetof(ImageHead, unused) == 4);
static_assert(offsetof(ImageHead, posCount) == 6);
static_assert(offsetof(ImageHead, posCountFrozen) == 10);
static_assert(offsetof(ImageHead, negCount) == 14);
static_assert(offsetof(ImageHead, negCountFrozen) == 18);
inline constexpr std::uint32_t kImagePositionBytes = 4;

// Stob records are rewritten in place by every save. A disk writes a 512-byte sector whole or not
// at all, but a record that crossed a sector boundary could come back from a power loss half old
// and half new. A record that would cross one is placed at the start of the next sector instead;
// the bytes skipped are zero padding that no reader visits, since records are found by position.
inline constexpr std::uint32_t kSectorSize = 512;

// Where a stob record of `size` bytes goes when the stream ends at `end`.
constexpr std::uint32_t placeStobRecord(std::uint32_t end, std::uint32_t size) {
    const std::uint32_t inSector = end % kSectorSize;
    return inSector + size > kSectorSize ? end - inSector + kSectorSize : end;
}

static_assert(placeStobRecord(32, kLongStobRecord) == 32);
static_assert(placeStobRecord(492, kLongStobRecord) == 492);
static_assert(placeStobRecord(493, kLongStobRecord) == 512);
static_assert(placeStobRecord(500, kShortStobRecord) == 500);
static_assert(placeStobRecord(501, kShortStobRecord) == 512);
static_assert(placeStobRecord(1024, kShortStobRecord) == 1024);

// Stob flags kept in a stob record (R F D O W U) and the one always stored as set (R).
inline constexpr std::uint8_t kStoredStobFlags = 0x3F;
inline constexpr std::uint8_t kAlwaysStoredFlag = 0x01;

}  // namespace stasis::stoc::file
