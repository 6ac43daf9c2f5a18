// The buffered file stream's internal interface: record access shared by the Fsbuf sources, and
// the routines that other subsystems call but the library does not export (the write-back, the raw
// transfers and the 32-bit word transfers used by blobs).
//
// A record with `hFile` 0 is memory-only: its buffer is the whole stream and no file is touched.
#pragma once

#include <algorithm>
#include <cstdint>

#include "stasis32v45.h"

namespace stasis::fsbuf {

inline constexpr std::uint32_t kHeadSize = STASIS_FSBUF_HEAD_SIZE;
inline constexpr std::uint16_t kAllDirty = STASIS_FSBUF_ALL_DIRTY;

inline std::uint8_t *bufferOf(StasisFsbuf *fsbuf) {
    return reinterpret_cast<std::uint8_t *>(fsbuf) + kHeadSize;
}

inline bool hasFile(const StasisFsbuf *fsbuf) { return fsbuf->hFile != 0; }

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

// After a put of bytes that end at `cur`: the bytes count as data and the buffer is dirty.
inline void notePut(StasisFsbuf *fsbuf) {
    if (fsbuf->valid < fsbuf->cur) fsbuf->valid = fsbuf->cur;
    fsbuf->dirtyLen = kAllDirty;
}

// Writes the dirty bytes back to the file; with `sync`, then asks the system to flush its caches.
// 0, -2 (the write failed or came up short) or -6 (the flush failed). The buffer is clean
// afterwards only when every dirty byte was written; otherwise it stays dirty, as it was.
std::int32_t flushbuf(StasisFsbuf *fsbuf, bool sync);

// Refills the buffer from the current stream position (`bufPos` + `cur`) with a full buffer and,
// when that fails, records the system's error code in `lastError`. 0, -1 or -6.
std::int32_t refillAtCurrentPosition(StasisFsbuf *fsbuf);

// Moves the file pointer of the record's file to `position`. False when the system refused.
bool seekFile(const StasisFsbuf *fsbuf, std::uint32_t position);

// The raw transfers: one read or write call at the file pointer as it stands, to or from the
// buffer at `offset` or a caller's memory. Bytes moved (a short count is passed on), or -1 when
// the call failed or the record has no file. A count of 0 gives 0 without a system call. No field
// of the record changes.
std::int32_t writebuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count);
std::int32_t readbuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count);
std::int32_t writemem(StasisFsbuf *fsbuf, const void *source, std::uint32_t count);
std::int32_t readmem(StasisFsbuf *fsbuf, void *destination, std::uint32_t count);

// Whether a raw transfer's result says that every one of `count` bytes moved. A failure is -1,
// which must not pass for a count of 0xFFFFFFFF.
inline bool movedAll(std::int32_t moved, std::uint32_t count) {
    return moved >= 0 && static_cast<std::uint32_t>(moved) == count;
}

// The stream size as StpFsbufSize reports it, with a failed write-back told apart from a size of
// 0: returns the write-back's status and stores the size only on success.
std::int32_t streamSize(StasisFsbuf *fsbuf, std::uint32_t &size);

// The end of the stream for an append: the file's size or the end of the buffered data, whichever
// is further, without writing the buffer back (an append per record must not cost a write per
// record). 0, or -1 when the system cannot tell the file's size.
std::int32_t endOfStream(const StasisFsbuf *fsbuf, std::uint32_t &end);

// A 32-bit word, least significant byte first, never split across two buffer loads.
// FsbufPutLong returns a status; FsbufGetLong the word, or -1 when the read failed or the data
// ended within the word (a stored 0xFFFFFFFF looks the same, and callers treat it as failure).
std::int32_t FsbufPutLong(StasisFsbuf *fsbuf, std::uint32_t value);
std::int32_t FsbufGetLong(StasisFsbuf *fsbuf);

}  // namespace stasis::fsbuf
