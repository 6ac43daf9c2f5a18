// The buffered file stream's internal interface: what the other layers ask of an Fsbuf beyond its
// exports. No code outside src/fsbuf/ reads or sets a field of the record or calls the file
// operations behind it; it uses these calls (and the exported ones). The few that readers call in
// their hot loops are inline here; the rest live in the folder's sources.
//
// A record with `hFile` 0 is memory-only: its buffer is the whole stream and no file is touched.
#pragma once

#include <cstdint>
#include <span>

#include "fsbuf/record.h"
#include "stasis32v45.h"

namespace stasis::fsbuf {

// ---- The record --------------------------------------------------------------------------------

inline bool hasFile(const StasisFsbuf *fsbuf) { return fsbuf->hFile != 0; }
// The file handle, 0 for a memory-only record: for the copies and compares between handles.
inline std::uint32_t fileOf(const StasisFsbuf *fsbuf) { return fsbuf->hFile; }
// The buffer's size in bytes.
inline std::uint32_t capacityOf(const StasisFsbuf *fsbuf) { return fsbuf->capacity; }

// Whether a raw transfer's result says that every one of `count` bytes moved. A failure is -1,
// which must not pass for a count of 0xFFFFFFFF.
inline bool movedAll(std::int32_t moved, std::uint32_t count) {
    return moved >= 0 && static_cast<std::uint32_t>(moved) == count;
}

// ---- Write-back, size and end ------------------------------------------------------------------

// Writes the dirty bytes back to the file; with `sync`, then asks the system to flush its caches.
// 0, -2 (the write failed or came up short), -7 (another handle's lock refused the write: nothing
// was written, try again) or -6 (the flush failed). The buffer is clean
// afterwards only when every dirty byte was written; otherwise it stays dirty, as it was.
std::int32_t flushbuf(StasisFsbuf *fsbuf, bool sync);

// Writes the dirty bytes back and then asks the system to flush its caches, also when nothing was
// dirty (StpFsbufFlush asks only after a write-back): for writers that bypass the buffer and need
// what they wrote durable before they go on. 0, -2 or -6 as flushbuf; 0 without a file.
std::int32_t syncToDisk(StasisFsbuf *fsbuf);

// The stream size as StpFsbufSize reports it, with a failed write-back told apart from a size of
// 0: returns the write-back's status and stores the size only on success.
//
// With `appending`, the size is where that many bytes are about to be appended: -6 when they
// would pass the last position a 32-bit word can name, before anything is written. A stream
// already larger than that has no size to report: -6 too.
std::int32_t streamSize(StasisFsbuf *fsbuf, std::uint32_t &size, std::uint64_t appending = 0);

// Who may append to a stream's file: this process alone (a database not shared), or other
// processes too.
enum class Appenders { thisProcess, anyProcess };

// The end of the stream for an append: the file's size or the end of the buffered data, whichever
// is further, without writing the buffer back (an append per record must not cost a write per
// record). 0, or -1 when the system cannot tell the file's size.
// -6 as for streamSize when `appending` bytes would pass the last position.
// With Appenders::thisProcess the file's size is the one the Fsbuf's own calls left
// (fsbuf/file_ends.h), asked of the system only when they left none: an append per record must
// not cost a system call per record either.
std::int32_t endOfStream(const StasisFsbuf *fsbuf, std::uint32_t &end, std::uint64_t appending = 0,
                         Appenders appenders = Appenders::anyProcess);

// Forgets the file lengths kept for appends outside sharing (fsbuf/file_ends.h): mode M changed,
// and the next append of every stream asks the system where its file ends.
void forgetFileLengths();

// The bytes of the stream from the current position to its end (see endOfStream): what a list
// read from here can still occupy. 0 when the end cannot be told.
std::uint64_t bytesAhead(const StasisFsbuf *fsbuf);

// What a truncation does with the dirty bytes in the buffer.
enum class Buffered {
    // Written back first; a failed write-back refuses the truncation.
    writeBack,
    // Dropped unwritten with the whole buffer, as when a caller undoes an append and the writes
    // it made since its own write-back; the buffer is left empty at the new end.
    discard,
};

// Cuts the stream to `length` bytes: the file's end moves there, and the buffer keeps no byte past
// it, so that the size, a read and the next append all see the stream as it now is (a stream
// position past the end comes back to it). 0; -6 when the write-back failed; -2 when the record
// has no file (writeBack) or the file could not be cut. A memory-only stream keeps its bytes up
// to `length` (discard).
std::int32_t truncateStream(StasisFsbuf *fsbuf, std::uint32_t length, Buffered buffered);

// ---- The dirty range ------------------------------------------------------------------------------
// The dirty range holds only the bytes that puts changed: a put apart from it writes it back
// first, so that a write-back never carries bytes this process only read (another process sharing
// the file may have changed them since). Where no other process writes, bridging the bytes between
// two puts costs nothing and saves a write per put: a writer that has the file to itself (the save
// of a table that is not shared) opens a GapBridging scope for its run, and the puts it makes then
// join the range across the bytes between.
class GapBridging {
public:
    // `bridge` false: a scope that changes nothing, for callers that decide at run time.
    explicit GapBridging(bool bridge);
    ~GapBridging();
    GapBridging(const GapBridging &) = delete;
    GapBridging &operator=(const GapBridging &) = delete;

private:
    bool bridge_;
};

// ---- Reading in place ----------------------------------------------------------------------------
// Decoders read the buffer's bytes where they lie. A pointer or span handed out is valid until the
// next call on the record.

// The buffered stream bytes from the stream position on, without a refill (empty when there are
// none).
inline std::span<const std::uint8_t> bufferedAhead(const StasisFsbuf *fsbuf) {
    const std::uint32_t readable = readableBytes(fsbuf);
    if (fsbuf->cur > readable) return {};
    return {bufferOf(fsbuf) + fsbuf->cur, readable - fsbuf->cur};
}

// Moves the stream position past `count` bytes of bufferedAhead(), which the caller has read.
inline void skipBuffered(StasisFsbuf *fsbuf, std::uint32_t count) { fsbuf->cur += count; }

// `count` bytes at the stream position, refilling the buffer when they are not all in it; the
// position moves past them (StpFsbufAssumeGet). Null when they cannot be had, and `status` then
// says why, as a read that returns a status would: -7 when another handle's lock refused the read
// of bytes among them (Windows refuses reads of a locked byte; nothing is damaged, the caller tries
// again), -6 (or -7) when the write-back before the refill failed, -1 when the read failed
// otherwise or the stream has no `count` more bytes. `status` is left alone on success.
inline const std::uint8_t *take(StasisFsbuf *fsbuf, std::uint32_t count, std::int32_t &status) {
    if (fitsFromCur(fsbuf, count, readableBytes(fsbuf))) {
        const std::uint8_t *at = bufferOf(fsbuf) + fsbuf->cur;
        fsbuf->cur += count;
        return at;
    }
    return takeAfterRefill(fsbuf, count, status);
}

// `count` bytes at stream position `position` when the buffer of a file-backed record holds them
// all; the stream position then moves past them, as positioning there and a take would. Null
// otherwise, and nothing changes.
inline const std::uint8_t *takeBufferedAt(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t count) {
    if (!hasFile(fsbuf) || fsbuf->valid == 0 || position < fsbuf->bufPos) return nullptr;
    const std::uint32_t offset = position - fsbuf->bufPos;
    if (std::uint64_t{offset} + count > readableBytes(fsbuf)) return nullptr;
    fsbuf->cur = offset + count;
    return bufferOf(fsbuf) + offset;
}

// `count` bytes to overwrite at stream position `position` when the buffer of a file-backed record
// holds them all: the stream position moves past them and they join the dirty range, exactly as
// StpFsbufSetPos there and StpFsbufAssumePut would leave the record. Null otherwise, and nothing
// changes. For writers that rewrite many short records in place (a save's passes), where the two
// calls and their checks cost more than the bytes themselves.
inline std::uint8_t *putBufferedAt(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t count) {
    if (!hasFile(fsbuf) || fsbuf->valid == 0 || position < fsbuf->bufPos) return nullptr;
    const std::uint32_t offset = position - fsbuf->bufPos;
    if (std::uint64_t{offset} + count > readableBytes(fsbuf)) return nullptr;
    if (std::uint64_t{position} + count > kStreamLimit) return nullptr;
    fsbuf->cur = offset + count;
    notePut(fsbuf, offset);
    return bufferOf(fsbuf) + offset;
}

// A stream position to come back to, as the buffer held it.
struct StreamMark {
    std::uint32_t bufPos;
    std::uint32_t cur;
};

inline StreamMark markPosition(const StasisFsbuf *fsbuf) { return {fsbuf->bufPos, fsbuf->cur}; }

// Puts the position back to `mark`. While the buffer still starts where it did, only the offset in
// the buffer moves, on a memory-only stream too; after a refill the stream positions itself. False
// when that positioning failed. Inline, like the mark: the readers that take a mark on every value
// would otherwise hand it over as one 8-byte word, whose load right after the previous call's
// store of `cur` cannot be forwarded and stalls each call.
inline bool returnTo(StasisFsbuf *fsbuf, StreamMark mark) {
    if (fsbuf->bufPos == mark.bufPos && mark.cur <= fsbuf->valid) {
        fsbuf->cur = mark.cur;
        return true;
    }
    return StpFsbufSetPos(fsbuf, mark.bufPos + mark.cur) == STASIS_OK;
}

// Puts `count` bytes at the stream position as a series of StpFsbufAssumePut calls would, filling
// the buffer up to its end before each write-back, so that a long copy is written a whole buffer
// at a time. 0, or -6 when a write-back failed or a memory-only stream has no room.
std::int32_t putAll(StasisFsbuf *fsbuf, const std::uint8_t *bytes, std::uint32_t count);

// ---- Refilling ahead -------------------------------------------------------------------------------

// The file range the buffer holds, [start, end), and the most it can hold.
struct BufferedRange {
    std::uint32_t start;
    std::uint64_t end;
    std::uint32_t capacity;
};

inline BufferedRange bufferedRange(const StasisFsbuf *fsbuf) {
    return {fsbuf->bufPos, std::uint64_t{fsbuf->bufPos} + readableBytes(fsbuf), fsbuf->capacity};
}

// Positions the stream at `position` for a read of about `reach` bytes there (a value record's
// head and a short value), as StpFsbufSetPos does, and reads them unless the buffer holds them
// already. A read that goes on where the buffered bytes end brings twice what the buffer held, up
// to a full buffer; one elsewhere (readers that jump between values spread over the file) reads
// only the pages around the bytes wanted, so that a jump does not cost a full buffer, nor does
// the jump back. 0, or -6 when the
// write-back failed (the position is then unchanged). A read that fails leaves the buffer empty
// at `position`, as positioning does; it is reported (-1) or left to the read that follows.
enum class FailedRead { report, leaveToNextRead };
std::int32_t positionForRead(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t reach,
                             FailedRead failedRead);

// Writes the buffer back and refills it from `position` with a full buffer (fillbuf): 0, -6 when
// the write-back failed, -1 when the read failed (the buffer is then empty at `position`).
std::int32_t refillAt(StasisFsbuf *fsbuf, std::uint32_t position);

// ---- Direct transfers at a position ---------------------------------------------------------------
// One seek and one read or write call on the record's file, bypassing the buffer: for blocks of any
// length (a blob's bytes) that must not pass through it.

// Reads the file as it stands: bytes still dirty in the buffer are not seen, so the caller writes
// the buffer back before it reads what it has written through it. 0; -7 when another handle's lock
// refused the read (Windows); -1 when the record has no file, the seek or the read failed, or
// fewer than `count` bytes came.
std::int32_t readDirectAt(const StasisFsbuf *fsbuf, std::uint32_t position, void *destination, std::uint32_t count);

// Reads as readDirectAt, but up to `count` bytes, of which the first `needed` are the caller's: the
// bytes moved, fewer where the file ends or, as a refill does, before a protocol lock byte past the
// needed bytes that another handle holds (Windows refuses reads of a locked byte); -1 when the
// record has no file or the seek or the read failed, -7 when another handle's lock refused it. For readers that take the file in windows of
// their own and learn where it ends from the read that reaches it.
std::int32_t readDirectUpTo(const StasisFsbuf *fsbuf, std::uint32_t position, void *destination, std::uint32_t count,
                            std::uint32_t needed);

// The bytes written are also copied into the buffer wherever it holds their positions, so that the
// buffer never shows (nor writes back) older bytes than the file. False when the record has no
// file, the seek failed or fewer than `count` bytes moved.
bool writeDirectAt(StasisFsbuf *fsbuf, std::uint32_t position, const void *source, std::uint32_t count);

// ---- Locks -------------------------------------------------------------------------------------

// Locks (`lock` true) or unlocks `length` bytes from `offset` of the file `hFile`, which may lie
// beyond every data position: 0; -7 when another handle holds them; -16 for any other refusal.
// Without a file (hFile 0) nothing is locked and the result is 0.
std::int32_t lockRange(std::uint32_t hFile, std::uint64_t offset, std::uint32_t length, bool lock);

inline std::int32_t lockByte(StasisFsbuf *fsbuf, std::uint64_t offset) { return lockRange(fsbuf->hFile, offset, 1, true); }
inline std::int32_t unlockByte(StasisFsbuf *fsbuf, std::uint64_t offset) { return lockRange(fsbuf->hFile, offset, 1, false); }

// ---- Words -------------------------------------------------------------------------------------

// Whether the last failed refill of the record was refused by another handle's lock (its
// `lastError` names a lock held elsewhere): for the callers of reads that answer only "failed",
// such as FsbufGetLong's -1, to tell "try again" (-7) from a failed read.
bool readRefusedByLock(const StasisFsbuf *fsbuf);

// A 32-bit word, least significant byte first, never split across two buffer loads.
// FsbufPutLong returns a status; FsbufGetLong the word, or -1 when the read failed or the data
// ended within the word (a stored 0xFFFFFFFF looks the same, and callers treat it as failure).
std::int32_t FsbufPutLong(StasisFsbuf *fsbuf, std::uint32_t value);
std::int32_t FsbufGetLong(StasisFsbuf *fsbuf);

// ---- Other files ---------------------------------------------------------------------------------

// The size of the open file `handle` in bytes, or -1 when the system cannot tell it.
std::int64_t fileSize(std::uint32_t handle);

}  // namespace stasis::fsbuf
