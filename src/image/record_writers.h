// Writing records into the database file: the calls that the save, compress and the blob store
// share with the freezing exports.
#pragma once

#include <cstdint>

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

// Writes the Fzbuf's content as a whole value record at `position` of `fsbuf`: mark, the class of
// the content rounded up to `alignment`, the content, the end mark when the content does not fill
// the class, and the rest of the class reserved as filler. Takes no lock. 0, or -2 (the content
// was cut short for lack of memory, or the position cannot be taken), -60 (filler refused), or a
// put's status.
std::int32_t putValueRecordAt(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, std::uint32_t position,
                              std::uint32_t alignment);

}  // namespace stasis::stoc
