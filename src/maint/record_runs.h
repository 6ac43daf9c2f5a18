// Rewriting stob records in runs: the passes of a save rewrite the records of many stobs, in walk
// order, through the Stoc's Fsbuf.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::maint {

// Called before a pass rewrites the record of `block` in place. The Fsbuf buffers one contiguous
// range of the file, so records that follow each other closely but not back to back (each beside
// its stob's value record, as stobs written one at a time leave them) would cost a write-back of
// their own each. When the record lies a short way past the buffered range, the buffer is written
// back and refilled from the file at the record; the records that follow within one buffer are
// then rewritten in memory and reach the file in one write-back. A record inside the buffered
// range, far from it, or of a shared database (another process may write between the refill and
// the write-back, which would put back its bytes as they were read) is left to the record write.
// 0, or -6 when the write-back before the refill failed (a failed read is no failure here).
std::int32_t bufferRecordRun(StasisStoc *stoc, const StasisStobBlock *block);

// The record write of every pass: bufferRecordRun, then FreezeStob. 0 or a negative status.
std::int32_t writeRecordInRun(StasisStoc *stoc, StasisStobBlock *block);

}  // namespace stasis::maint
