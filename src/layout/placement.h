// Where records are placed in the file.
//
// Offset 0 holds the file head (file_head.h): no record lies there, so a position of 0 means none
// and an empty file (size 0) takes no records. New records are appended at the end of the file.
//
// Stob records are rewritten in place by every save. A disk writes a 512-byte sector whole or not
// at all, but a record that crossed a sector boundary could come back from a power loss half old
// and half new. A stob record that would cross one is placed at the start of the next sector
// instead; the bytes skipped are zero padding that no reader visits, since records are found by
// position.
#pragma once

#include <cstdint>

#include "layout/stob_record.h"

namespace stasis::layout {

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

}  // namespace stasis::layout
