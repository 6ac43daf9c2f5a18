// The stream's length recorded in the little-endian word at file offset 20 of a database file
// (the file head's recordedLength, layout/file_head.h), written and checked through the direct
// transfers (sub-commands 12 and 13 of StpFsbufMisc).
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::fsbuf {

// Writes the stream size at offset 20: 0, -2 when the word could not be written whole, -6 when
// writing back the buffer failed (then nothing is recorded).
std::int32_t recordStreamLength(StasisFsbuf *fsbuf);

// Compares the word at offset 20 with the stream size: 0 equal, -57 nothing recorded (0),
// -58 different, -1 when the word could not be read whole, -6 when writing back the buffer failed.
std::int32_t checkRecordedLength(StasisFsbuf *fsbuf);

}  // namespace stasis::fsbuf
