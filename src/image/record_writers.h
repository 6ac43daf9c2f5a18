// Writing records into the database file: the calls that the save, compress and the blob store
// share with the freezing exports.
#pragma once

#include <cstdint>

#include "layout/value_record.h"
#include "stasis32v45.h"

namespace stasis::stoc {

// Who holds the append lock of a shared database when a stob record is written.
enum class AppendLockHolder { none, caller };

// FreezeStob for callers inside the module; with AppendLockHolder::caller a new record is appended
// under the caller's append lock instead of one of its own.
std::int32_t freezeStob(StasisStoc *stoc, StasisStobBlock *block, AppendLockHolder holder);

// Writes the stob record of `block`, `size` bytes (12 or 20), at `position` of `fsbuf`, whole.
// 0, a positioning status, or -6 when the buffer cannot take the record.
std::int32_t writeStobRecord(StasisFsbuf *fsbuf, const StasisStobBlock *block, std::uint32_t position,
                             std::uint32_t size);
// Writes `count` zero bytes at the current position: the padding that keeps a stob record placed
// by placeStobRecord within one sector.
std::int32_t putPadding(StasisFsbuf *fsbuf, std::uint32_t count);

// A value record about to be written: its stored bytes, its class and how it is padded.
struct ValueRecordShape {
    std::uint32_t stored;       // the content's bytes
    std::uint8_t sizeClass;
    std::uint32_t area;         // the class's bound: the length of the data area
    bool holdsAll;              // the class holds what the rules class the record by
    std::uint32_t fillerPiece;  // from the rules

    // The bytes the record takes in the file: its head and its data area.
    std::uint64_t recordBytes() const { return sizeof(layout::ValueRecordHead) + std::uint64_t{area}; }
};

// The shape of a record of `stored` bytes under `rules`, classed by layout::classedLength. A
// length that no class holds, or that does not count in 32 bits, still gets a class (the class
// count when none is large enough) with `holdsAll` false: a stob's value is written so all the
// same, the pool refuses it.
ValueRecordShape shapeValueRecord(std::uint32_t stored, std::uint32_t alignment, const layout::ValueRecordRules &rules);

// The one writer of value records: the Fzbuf's content as a whole value record at the stream
// position, shaped by `shape` (whose `stored` is the Fzbuf's size): mark, class, content, the end
// mark when the content does not fill the area, and the rest of the area reserved as filler. Takes
// no lock. 0, -60 (filler refused), or a put's status.
std::int32_t putValueRecord(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, const ValueRecordShape &shape);

// A stob's value (or a table image) as a whole value record at `position`: classed by the content
// rounded up to `alignment`, written by putValueRecord. 0, or -2 (the content was cut short for
// lack of memory, or the position cannot be taken), -60 (filler refused), or a put's status.
std::int32_t putValueRecordAt(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, std::uint32_t position,
                              std::uint32_t alignment);

}  // namespace stasis::stoc
