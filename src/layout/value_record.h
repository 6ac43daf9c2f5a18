// The value record: a stob's value, a table image, a blob or a pooled object's value, at any
// position of the file.
//
//   offset 0    FD, the value record mark
//   offset 1    size class c: index into the size classes (host/size_classes.h)
//   offset 2..  the data area, ruffBounds[c] bytes: the stored bytes from its start, the end mark
//               DD when they do not fill it, then filler that no reader interprets
//
// A record appended at the end of the file always covers its whole extent, 2 + ruffBounds[c]
// bytes: the filler is reserved in the Fsbuf's buffer, not written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stasis::layout {

inline constexpr std::uint8_t kValueRecordMark = 0xFD;
inline constexpr std::uint8_t kEndMark = 0xDD;

#pragma pack(push, 1)
struct ValueRecordHead {
    std::uint8_t mark;       // kValueRecordMark
    std::uint8_t sizeClass;  // index into ruffBounds; the data area follows
};
#pragma pack(pop)

static_assert(sizeof(ValueRecordHead) == 2);
static_assert(offsetof(ValueRecordHead, mark) == 0);
static_assert(offsetof(ValueRecordHead, sizeClass) == 1);

// The largest class byte a strict reader accepts in a value record it is about to rewrite.
inline constexpr std::uint8_t kLargestStrictClass = 217;

// A stob's value is classed by its stored length rounded up to this many bytes.
inline constexpr std::uint32_t kValueAlignment = 2;

// How a writer classes a value record and reserves its filler. The stob values and the pool's
// values have always differed in both, and both show in the file, so each keeps its own:
//  - A stob's value is classed by its bytes alone: a value that fills its class exactly has no end
//    mark (its reader knows the length from the frozen form). A pooled value is classed by its
//    bytes and the end mark, so the end mark follows every pooled value, as the other users of a
//    shared pool expect.
//  - The filler is reserved in pieces, and where a piece does not fit the buffer is written back;
//    the piece size decides where the buffer breaks and which of its stale bytes become filler.
enum class EndMark {
    ifRoom,   // classed by the stored bytes; the end mark follows when the class has room for it
    counted,  // classed by the stored bytes and the end mark, which therefore always follows
};

struct ValueRecordRules {
    EndMark endMark;
    std::uint32_t fillerPiece;  // filler is reserved in pieces of at most this many bytes
};

inline constexpr ValueRecordRules kStobValueRules{EndMark::ifRoom, 64};
inline constexpr ValueRecordRules kPoolValueRules{EndMark::counted, 256};

// The length a value record of `stored` bytes is classed by: those bytes, and the end mark when
// the rules count it, rounded up to `alignment` (0 counts as 1). 64 bits, so that no length wraps
// round to a small class.
constexpr std::uint64_t classedLength(std::uint32_t stored, std::uint32_t alignment, EndMark endMark) {
    const std::uint64_t counted = std::uint64_t{stored} + (endMark == EndMark::counted ? 1 : 0);
    const std::uint64_t a = alignment == 0 ? 1 : alignment;
    return (counted + a - 1) / a * a;
}

// What follows `stored` bytes in a data area of `area` bytes: the end mark when they do not fill
// it, then the filler up to the area's end (none when the bytes fill or overrun it).
struct DataAreaRest {
    bool endMark;
    std::uint32_t filler;
};

constexpr DataAreaRest restOfDataArea(std::uint32_t stored, std::uint32_t area) {
    const bool endMark = stored < area;
    const std::uint32_t used = stored + (endMark ? 1u : 0u);
    return {endMark, area > used ? area - used : 0};
}

static_assert(classedLength(5, 2, EndMark::ifRoom) == 6);
static_assert(classedLength(6, 2, EndMark::ifRoom) == 6);
static_assert(classedLength(12, 8, EndMark::counted) == 16);
static_assert(classedLength(7, 0, EndMark::ifRoom) == 7);
static_assert(restOfDataArea(5, 6).endMark && restOfDataArea(5, 6).filler == 0);
static_assert(!restOfDataArea(6, 6).endMark && restOfDataArea(6, 6).filler == 0);
static_assert(restOfDataArea(7, 100).filler == 92);
static_assert(!restOfDataArea(10, 4).endMark && restOfDataArea(10, 4).filler == 0);

}  // namespace stasis::layout
