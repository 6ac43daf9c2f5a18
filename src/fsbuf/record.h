// The Fsbuf record's fields and the file operations behind it, for the Fsbuf's own code: the
// sources of src/fsbuf/ and the inline calls of fsbuf.h. Every other layer asks the Fsbuf through
// fsbuf.h and never reads or sets a field itself, so that what the fields mean (and every fault in
// keeping them) is decided in this folder alone.
//
// A record with `hFile` 0 is memory-only: its buffer is the whole stream and no file is touched.
#pragma once

#include <algorithm>
#include <cstdint>

#include "stasis32v45.h"

namespace stasis::fsbuf {

inline constexpr std::uint32_t kHeadSize = STASIS_FSBUF_HEAD_SIZE;
inline constexpr std::uint16_t kAllDirty = STASIS_FSBUF_ALL_DIRTY;
// One past the last stream position: positions are 32-bit words in the file and in the record.
inline constexpr std::uint64_t kStreamLimit = std::uint64_t{1} << 32;

inline std::uint8_t *bufferOf(StasisFsbuf *fsbuf) {
    return reinterpret_cast<std::uint8_t *>(fsbuf) + kHeadSize;
}
inline const std::uint8_t *bufferOf(const StasisFsbuf *fsbuf) {
    return reinterpret_cast<const std::uint8_t *>(fsbuf) + kHeadSize;
}

// The buffer bytes that may be read as stream data. The module keeps `valid` within `capacity`;
// the clamp keeps a damaged record from sending a read past the end of the buffer.
inline std::uint32_t readableBytes(const StasisFsbuf *fsbuf) {
    return std::min(fsbuf->valid, fsbuf->capacity);
}

// Whether `count` more bytes from `cur` stay within `limit`. Computed in 64 bits so that a huge
// count cannot wrap around and pass.
inline bool fitsFromCur(const StasisFsbuf *fsbuf, std::uint32_t count, std::uint32_t limit) {
    return std::uint64_t{fsbuf->cur} + count <= limit;
}

// Whether `count` more bytes put at the stream position end within the positions a 32-bit word
// can name (the last is 2^32 - 1). A put past them would wrap its position around to the head of
// the file: it is refused before anything is written. A memory-only record is bounded by its
// buffer alone.
inline bool streamHasRoom(const StasisFsbuf *fsbuf, std::uint64_t count) {
    return fsbuf->hFile == 0 || std::uint64_t{fsbuf->bufPos} + fsbuf->cur + count <= kStreamLimit;
}

// The slow path of notePut: a put that neither lies within the dirty range nor extends it at its
// end (see fsbuf_core.cpp).
void notePutElsewhere(StasisFsbuf *fsbuf, std::uint32_t from);

// After a put of the buffer bytes from `from` up to `cur`: they count as data and become part of
// the dirty range. The range holds only bytes this process changed, so that a write-back never
// puts back bytes it merely read: in a shared file another process may have changed them since
// the refill. 0xFFFF (all valid bytes dirty) is kept only where every valid byte was put.
inline void notePut(StasisFsbuf *fsbuf, std::uint32_t from) {
    const std::uint32_t to = fsbuf->cur;
    if (fsbuf->valid < to) fsbuf->valid = to;
    const std::uint32_t start = fsbuf->dirtyStart;
    const std::uint32_t length = fsbuf->dirtyLen;
    if (length == kAllDirty) return;
    // The usual puts: within the range, or right behind it (a record written byte by byte).
    if (length != 0 && from >= start && from <= start + length) {
        if (to <= start + length) return;
        if (to - start < kAllDirty) {
            fsbuf->dirtyLen = static_cast<std::uint16_t>(to - start);
            return;
        }
    }
    notePutElsewhere(fsbuf, from);
}

// The refill (fillbuf) for a caller that needs `needed` bytes at `position`: when another handle
// holds a lock byte of the protocol past them (Windows refuses reads of a locked byte), the buffer
// ends before that byte. 0; -6 when the write-back failed; -7 when the read was refused by a lock
// that another handle holds on bytes the caller needs; -1 when it failed otherwise.
std::int32_t fillRange(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t count, std::uint32_t needed);

// Refills the buffer from the current stream position (`bufPos` + `cur`) with a full buffer, for a
// caller that needs `needed` bytes there, and, when that fails, records the system's error code in
// `lastError`. 0, -1, -6 or -7 (fillRange).
std::int32_t refillAtCurrentPosition(StasisFsbuf *fsbuf, std::uint32_t needed = 1);

// The status of a read that the system refused just now: -7 when another handle's lock refused
// it (Windows locks refuse reads), -1 otherwise.
std::int32_t failedReadStatus();

// The status of a failed write-back (flushbuf's -2, -6 or -7) as the operations that write back
// before they move or refill the buffer report it: -6, except that a write-back refused by another
// handle's lock stays -7. Nothing was written then, the bytes stay dirty, and the caller tries
// again as after any refused lock.
inline std::int32_t writeBackFailure(std::int32_t flushStatus) {
    return flushStatus == STASIS_E_LOCK ? STASIS_E_LOCK : STASIS_E_FLUSH;
}

// StpFsbufEmpty without forgetting the file's length: for the transfers that bypass the buffer,
// which know the length their own writes leave.
std::int32_t emptyBuffer(StasisFsbuf *fsbuf);

// The slow path of take() (fsbuf.h): refills at the stream position and hands out `count` bytes
// there, or null with the reason in `status` (take()).
std::uint8_t *takeAfterRefill(StasisFsbuf *fsbuf, std::uint32_t count, std::int32_t &status);

// Moves the file pointer of the record's file to `position`. False when the system refused.
bool seekFile(const StasisFsbuf *fsbuf, std::uint32_t position);

// Moves the file pointer of `handle` to `offset` from the start; false unless the system put it
// exactly there. Nothing may go on after a failed seek: it would read or write at whatever place
// the pointer happened to stand.
bool moveTo(std::uint32_t handle, std::uint32_t offset);

// The raw transfers: one read or write call at the file pointer as it stands, to or from the
// buffer at `offset` or a caller's memory. Bytes moved (a short count is passed on), or -1 when
// the call failed or the record has no file. A count of 0 gives 0 without a system call. No field
// of the record changes.
std::int32_t writebuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count);
std::int32_t readbuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count);
std::int32_t writemem(StasisFsbuf *fsbuf, const void *source, std::uint32_t count);
std::int32_t readmem(StasisFsbuf *fsbuf, void *destination, std::uint32_t count);

}  // namespace stasis::fsbuf
