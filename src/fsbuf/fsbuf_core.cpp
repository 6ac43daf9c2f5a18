// The Fsbuf record's machinery: binding, write-back, refill, positioning, size, emptying,
// truncation and flushing. Every buffered transfer moves the file pointer itself before it
// reads or writes, so the file pointer is never part of the record's state.
#include <algorithm>

#include "fsbuf/file_ends.h"
#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "layout/file_head.h"
#include "platform/platform.h"

namespace stasis::fsbuf {

using platform::files;

namespace {

// The dirty bytes to write back, as an offset and a count inside the buffer. A partial range comes
// from the host; only its part within the valid buffer bytes is written, so that a range reaching
// past the buffer never reads outside it.
struct DirtyRange {
    std::uint32_t start;
    std::uint32_t count;
};

DirtyRange dirtyRange(const StasisFsbuf *fsbuf) {
    const std::uint32_t end = readableBytes(fsbuf);
    if (fsbuf->dirtyLen == kAllDirty) return {0, end};
    const std::uint32_t start = fsbuf->dirtyStart;
    if (start >= end) return {start, 0};
    return {start, std::min<std::uint32_t>(fsbuf->dirtyLen, end - start)};
}

// One seek and one write of the range; true when every byte went out.
bool writeRange(StasisFsbuf *fsbuf, DirtyRange range) {
    if (range.count == 0) return true;
    if (!seekFile(fsbuf, fsbuf->bufPos + range.start)) return false;
    return movedAll(writebuf(fsbuf, range.start, range.count), range.count);
}

}  // namespace

std::int32_t flushbuf(StasisFsbuf *fsbuf, bool sync) {
    if (!hasFile(fsbuf)) return STASIS_OK;
    fsbuf->lastError = 0;
    if (fsbuf->dirtyLen == 0) return STASIS_OK;

    const bool written = writeRange(fsbuf, dirtyRange(fsbuf));
    // Taken now: the flush below may leave another code behind.
    const std::uint32_t writeError = written ? 0 : files().lastError();
    // Bytes that did not reach the file stay dirty and keep their place: every operation that
    // would move or refill the buffer writes back first and refuses while that fails, so the
    // bytes are retried by the next write-back and no append can take their position.
    if (written) fsbuf->dirtyLen = 0;

    if (sync && !files().flush(fsbuf->hFile)) return STASIS_E_FLUSH;
    if (!written) {
        fsbuf->lastError = writeError;
        // Another handle holds a byte of the range (Windows refuses writes of a locked byte):
        // nothing was written, and the same write-back goes through once it lets go.
        return platform::lockHeldElsewhere(writeError) ? STASIS_E_LOCK : STASIS_E_WRITE;
    }
    return STASIS_OK;
}

namespace {

// Live GapBridging scopes (fsbuf.h). The library runs on the host's one thread, and a scope ends
// within the call that opened it.
int gapBridges = 0;

// Makes [start, end) the dirty range when the record's 16-bit fields can name it: as a partial
// range, or as 0xFFFF when it runs from 0 over every valid byte. False when they cannot.
bool setDirtyRange(StasisFsbuf *fsbuf, std::uint32_t start, std::uint32_t end) {
    if (start == 0 && end >= readableBytes(fsbuf)) {
        fsbuf->dirtyStart = 0;
        fsbuf->dirtyLen = kAllDirty;
        return true;
    }
    if (start > 0xFFFFu || end - start >= kAllDirty) return false;
    fsbuf->dirtyStart = static_cast<std::uint16_t>(start);
    fsbuf->dirtyLen = static_cast<std::uint16_t>(end - start);
    return true;
}

}  // namespace

GapBridging::GapBridging(bool bridge) : bridge_(bridge) {
    if (bridge_) ++gapBridges;
}

GapBridging::~GapBridging() {
    if (bridge_) --gapBridges;
}

void notePutElsewhere(StasisFsbuf *fsbuf, std::uint32_t from) {
    const std::uint32_t to = fsbuf->cur;
    // A memory-only stream is never written back: every byte counts as dirty.
    if (!hasFile(fsbuf)) {
        fsbuf->dirtyLen = kAllDirty;
        return;
    }
    if (fsbuf->dirtyLen != 0) {
        const std::uint32_t start = fsbuf->dirtyStart;
        const std::uint32_t end = start + fsbuf->dirtyLen;
        // Touching or overlapping the range (or apart from it while gaps may be bridged): one
        // range covers both.
        const bool joins = (from <= end && to >= start) || gapBridges > 0;
        if (joins && setDirtyRange(fsbuf, std::min(start, from), std::max(end, to))) return;
        // Apart from it (or too long to name together): the range goes out first, so that the
        // bytes between the two, which this process did not change, are never written. Bytes of
        // a put are stored before it is noted, so the write-back does not see them as written.
        if (flushbuf(fsbuf, false) != STASIS_OK) {
            // The disk refused: nothing of ours may be lost, so the range spans both and the
            // next write-back retries it (and reports its failure).
            if (!setDirtyRange(fsbuf, std::min(start, from), std::max(end, to))) fsbuf->dirtyLen = kAllDirty;
            return;
        }
    }
    // Beyond what 16 bits can name (buffers over 64 KiB): every valid byte is written back.
    if (!setDirtyRange(fsbuf, from, to)) fsbuf->dirtyLen = kAllDirty;
}

std::int32_t syncToDisk(StasisFsbuf *fsbuf) {
    if (!hasFile(fsbuf)) return STASIS_OK;
    if (const std::int32_t status = flushbuf(fsbuf, false); status != STASIS_OK) return status;
    return files().flush(fsbuf->hFile) ? STASIS_OK : STASIS_E_FLUSH;
}

std::int32_t refillAtCurrentPosition(StasisFsbuf *fsbuf, std::uint32_t needed) {
    fsbuf->lastError = 0;
    const std::int32_t status = fillRange(fsbuf, fsbuf->bufPos + fsbuf->cur, fsbuf->capacity, needed);
    if (status != STASIS_OK) fsbuf->lastError = files().lastError();
    return status;
}

bool readRefusedByLock(const StasisFsbuf *fsbuf) { return platform::lockHeldElsewhere(fsbuf->lastError); }

std::int32_t failedReadStatus() {
    return platform::lockHeldElsewhere(files().lastError()) ? STASIS_E_LOCK : STASIS_E_READ;
}

namespace {

// The lock bytes that the file protocol fixes on data positions: another handle may hold them at
// any time, and on Windows a held byte refuses this handle's reads of it.
constexpr std::uint64_t kProtocolLockBytes[] = {layout::kAppendLockByte, layout::kPoolWriterLockByte};

// The first protocol lock byte in [from, to), or 0 when none lies there.
std::uint64_t protocolLockByteWithin(std::uint64_t from, std::uint64_t to) {
    for (const std::uint64_t byte : kProtocolLockBytes)
        if (byte >= from && byte < to) return byte;
    return 0;
}

}  // namespace

std::int32_t fillRange(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t count, std::uint32_t needed) {
    if (!hasFile(fsbuf)) return STASIS_OK;
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    fsbuf->cur = 0;
    fsbuf->valid = 0;
    fsbuf->bufPos = position;
    // A count above the capacity (possible only from sub-command 11) reads a full buffer.
    const std::uint32_t wanted = std::min(count, fsbuf->capacity);
    if (!seekFile(fsbuf, position)) {
        noteReadFoundNothing(fsbuf->hFile, position);
        return STASIS_E_READ;
    }
    std::int32_t read = readbuf(fsbuf, 0, wanted);
    // Another handle holds a byte of the range (Windows refuses reads of a locked byte). When a lock
    // byte of the protocol lies past the bytes the caller needs, the buffer ends before it: those
    // bytes are the caller's, the lock byte is nobody's data. A read that needs the locked byte
    // itself is refused with -7, for the caller to try again.
    if (read < 0 && platform::lockHeldElsewhere(files().lastError())) {
        const std::uint64_t from = std::uint64_t{position} + std::max<std::uint32_t>(needed, 1);
        if (const std::uint64_t stop = protocolLockByteWithin(from, std::uint64_t{position} + wanted); stop != 0)
            read = seekFile(fsbuf, position) ? readbuf(fsbuf, 0, static_cast<std::uint32_t>(stop - position)) : -1;
    }
    if (read > 0) forgetReadFoundNothing(fsbuf->hFile);
    else noteReadFoundNothing(fsbuf->hFile, position);
    if (read < 0) return failedReadStatus();
    fsbuf->valid = static_cast<std::uint32_t>(read);
    return STASIS_OK;
}

std::int32_t readDirectUpTo(const StasisFsbuf *fsbuf, std::uint32_t position, void *destination, std::uint32_t count,
                            std::uint32_t needed) {
    if (!hasFile(fsbuf) || !moveTo(fsbuf->hFile, position)) return STASIS_E_READ;
    std::int32_t read = readFrom(fsbuf->hFile, destination, count);
    // As for a refill: a protocol lock byte that another handle holds past the bytes needed ends
    // the read before it.
    if (read < 0 && platform::lockHeldElsewhere(files().lastError())) {
        const std::uint64_t from = std::uint64_t{position} + std::max<std::uint32_t>(needed, 1);
        if (const std::uint64_t stop = protocolLockByteWithin(from, std::uint64_t{position} + count); stop != 0)
            read = moveTo(fsbuf->hFile, position)
                       ? readFrom(fsbuf->hFile, destination, static_cast<std::uint32_t>(stop - position))
                       : -1;
    }
    // Another handle's lock on a needed byte (-7, try again) is told from a failed read (-1).
    return read < 0 ? failedReadStatus() : read;
}

namespace {

// The end of the stream, `appending` more bytes from it, as a 32-bit position: -6 when they would
// pass the last one.
std::int32_t endWithin(std::uint64_t end, std::uint64_t appending, std::uint32_t &position) {
    if (end + appending > kStreamLimit || end >= kStreamLimit) return STASIS_E_FLUSH;
    position = static_cast<std::uint32_t>(end);
    return STASIS_OK;
}

// Where the buffered bytes end, for a stream that may run past the file's end: a host that
// positions past the end (to leave room for a head, say) makes the stream that long, empty buffer
// or not. Only an empty buffer left by a read that found nothing there says nothing about the end:
// a read at a position taken from a damaged record leaves the buffer past the end, and counting it
// would send the next append to that position.
std::uint64_t bufferedEnd(const StasisFsbuf *fsbuf) {
    const std::uint32_t readable = readableBytes(fsbuf);
    if (readable == 0 && readFoundNothingAt(fsbuf->hFile, fsbuf->bufPos)) return 0;
    return std::uint64_t{fsbuf->bufPos} + readable;
}

}  // namespace

std::int32_t streamSize(StasisFsbuf *fsbuf, std::uint32_t &size, std::uint64_t appending) {
    if (!hasFile(fsbuf)) return endWithin(fsbuf->valid, appending, size);
    const std::int32_t status = flushbuf(fsbuf, false);
    if (status != STASIS_OK) return status;
    const std::int64_t fileSize = askSize(fsbuf->hFile);
    // A size the system could not tell is no size: taken as 0, an append would land inside the
    // file whenever the buffer does not reach its end.
    if (fileSize < 0) return STASIS_E_READ;
    return endWithin(std::max(static_cast<std::uint64_t>(fileSize), bufferedEnd(fsbuf)), appending, size);
}

std::int32_t truncateStream(StasisFsbuf *fsbuf, std::uint32_t length, Buffered buffered) {
    if (buffered == Buffered::writeBack) {
        if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
        if (!hasFile(fsbuf)) return STASIS_E_WRITE;
    }
    // No buffered byte outlives the cut: dropped first, a dirty one past the end can never be
    // written back later and grow the file again. Discarding drops every dirty byte: the caller
    // undoes its own writes, made after a write-back.
    if (hasFile(fsbuf) && (fsbuf->bufPos >= length || buffered == Buffered::discard)) {
        fsbuf->bufPos = length;
        fsbuf->valid = 0;
        fsbuf->dirtyLen = 0;
    } else {
        fsbuf->valid = std::min<std::uint32_t>(readableBytes(fsbuf), length - std::min(length, fsbuf->bufPos));
    }
    fsbuf->cur = std::min(fsbuf->cur, fsbuf->valid);
    if (fsbuf->valid == 0) fsbuf->dirtyLen = 0;
    if (!hasFile(fsbuf)) return STASIS_OK;
    if (!seekFile(fsbuf, length) || !cutAtPointer(fsbuf->hFile)) return STASIS_E_WRITE;
    return STASIS_OK;
}

std::int32_t emptyBuffer(StasisFsbuf *fsbuf) {
    if (!hasFile(fsbuf)) return STASIS_OK;
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    fsbuf->bufPos += fsbuf->cur;
    fsbuf->cur = 0;
    fsbuf->valid = 0;
    return STASIS_OK;
}

void forgetFileLengths() { forgetAllSizes(); }

std::uint64_t bytesAhead(const StasisFsbuf *fsbuf) {
    if (!hasFile(fsbuf)) return readableBytes(fsbuf) > fsbuf->cur ? readableBytes(fsbuf) - fsbuf->cur : 0;
    std::uint32_t end = 0;
    if (endOfStream(fsbuf, end) != STASIS_OK) return 0;
    const std::uint64_t here = std::uint64_t{fsbuf->bufPos} + fsbuf->cur;
    return end > here ? end - here : 0;
}

std::int32_t refillAt(StasisFsbuf *fsbuf, std::uint32_t position) {
    return fillRange(fsbuf, position, fsbuf->capacity, 1);
}

std::int32_t positionForRead(StasisFsbuf *fsbuf, std::uint32_t position, std::uint32_t reach,
                             FailedRead failedRead) {
    // The system reads whole pages anyway: a window starts and ends on their bounds.
    constexpr std::uint64_t kPage = 4096;
    if (!hasFile(fsbuf)) return StpFsbufSetPos(fsbuf, position);
    const std::uint64_t end = std::uint64_t{fsbuf->bufPos} + readableBytes(fsbuf);
    const std::uint64_t wanted = std::uint64_t{position} + reach;
    if (fsbuf->valid != 0 && position >= fsbuf->bufPos && wanted <= end) {
        fsbuf->cur = position - fsbuf->bufPos;
        return STASIS_OK;
    }
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    std::uint64_t start = position;
    // A reader that goes on past the buffered bytes gets twice as many as the last read brought,
    // up to a full buffer: a long run soon reads whole buffers, one that soon jumps away again
    // has not paid for them.
    std::uint64_t count = std::min<std::uint64_t>(fsbuf->capacity, 2 * std::max<std::uint64_t>(fsbuf->valid, kPage));
    const bool readingOn = fsbuf->valid != 0 && position >= end && position - end < kPage;
    if (!readingOn) {
        start = position & ~(kPage - 1);
        count = std::min((wanted + kPage - 1) / kPage * kPage, kStreamLimit) - start;
        if (count > fsbuf->capacity) {
            start = position;
            count = fsbuf->capacity;
        }
    }
    const std::int32_t status = fillRange(fsbuf, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count),
                                          static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - start, count)));
    if (status != STASIS_OK || position - start > fsbuf->valid) {
        fsbuf->bufPos = position;
        fsbuf->valid = 0;
        fsbuf->cur = 0;
        noteReadFoundNothing(fsbuf->hFile, position);
        if (status != STASIS_OK && failedRead == FailedRead::report) {
            fsbuf->lastError = platform::files().lastError();
            return status;
        }
        return STASIS_OK;
    }
    fsbuf->cur = static_cast<std::uint32_t>(position - start);
    return STASIS_OK;
}

std::int32_t endOfStream(const StasisFsbuf *fsbuf, std::uint32_t &end, std::uint64_t appending,
                         Appenders appenders) {
    if (!hasFile(fsbuf)) return endWithin(readableBytes(fsbuf), appending, end);
    // While this process alone appends, the length its own calls left is the file's. Once others
    // may have appended, it is asked afresh, and trusted again only when asked outside sharing.
    const bool alone = appenders == Appenders::thisProcess;
    if (!alone) noteShared(fsbuf->hFile);
    const std::int64_t known = alone ? knownSize(fsbuf->hFile) : -1;
    const std::int64_t fileSize = known >= 0 ? known : askSize(fsbuf->hFile);
    if (fileSize < 0) return STASIS_E_READ;
    if (alone && known < 0) trustSize(fsbuf->hFile);
    return endWithin(std::max(static_cast<std::uint64_t>(fileSize), bufferedEnd(fsbuf)), appending, end);
}

}  // namespace stasis::fsbuf

using namespace stasis::fsbuf;

extern "C" int32_t STASIS_STDCALL fillbuf(StasisFsbuf *fsbuf, uint32_t position, uint32_t count) {
    return fillRange(fsbuf, position, count, 1);
}

extern "C" int32_t STASIS_STDCALL StpFsbufInit(StasisFsbuf *fsbuf, uint32_t hFile) {
    // The record fills its host byte object: the buffer is whatever follows the head. An object
    // too small for the head is left alone, since the head itself would not fit.
    const std::uint32_t objectBytes = stasis::host::objectSize(stasis::host::wordOf(fsbuf));
    if (objectBytes < kHeadSize) return kHeadSize;
    fsbuf->hFile = hFile;
    // The host may have changed the file before binding it: its length is asked afresh.
    forgetFile(hFile);
    fsbuf->bufPos = 0;
    fsbuf->cur = 0;
    fsbuf->capacity = objectBytes - kHeadSize;
    fsbuf->valid = 0;
    fsbuf->dirtyStart = 0;
    fsbuf->dirtyLen = 0;
    return kHeadSize;
}

extern "C" uint32_t STASIS_STDCALL StpFsbufSize(StasisFsbuf *fsbuf) {
    std::uint32_t size = 0;
    return streamSize(fsbuf, size) == STASIS_OK ? size : 0;
}

extern "C" int32_t STASIS_STDCALL StpFsbufSetPos(StasisFsbuf *fsbuf, uint32_t position) {
    if (!hasFile(fsbuf)) {
        // The buffer is the whole stream: a position past it could never be read or written.
        if (position > fsbuf->capacity) return STASIS_E_BAD_ARGUMENT;
        fsbuf->cur = position;
        fsbuf->valid = std::max(fsbuf->valid, position);
        return STASIS_OK;
    }
    // Positioned by the host, an empty buffer makes the stream reach its position again.
    if (fsbuf->valid == 0) {
        forgetReadFoundNothing(fsbuf->hFile);
        fsbuf->bufPos = position;
        fsbuf->cur = 0;
        return STASIS_OK;
    }
    // Inside the buffered range, both ends included, the buffer stays as it is, dirty or not.
    if (position >= fsbuf->bufPos &&
        std::uint64_t{position} <= std::uint64_t{fsbuf->bufPos} + fsbuf->valid) {
        fsbuf->cur = position - fsbuf->bufPos;
        return STASIS_OK;
    }
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    forgetReadFoundNothing(fsbuf->hFile);
    fsbuf->bufPos = position;
    fsbuf->valid = 0;
    fsbuf->cur = 0;
    return STASIS_OK;
}

extern "C" uint32_t STASIS_STDCALL StpFsbufGetPos(StasisFsbuf *fsbuf) {
    return fsbuf->bufPos + fsbuf->cur;
}

extern "C" int32_t STASIS_STDCALL StpFsbufEmpty(StasisFsbuf *fsbuf) {
    if (!hasFile(fsbuf)) return STASIS_OK;
    // The host empties the buffer to see the file as it is now (other users may have appended
    // while it shared the file): the next append asks the system where the file ends.
    forgetSize(fsbuf->hFile);
    return emptyBuffer(fsbuf);
}

extern "C" int32_t STASIS_STDCALL StpFsbufTruncate(StasisFsbuf *fsbuf, uint32_t length) {
    return truncateStream(fsbuf, length, Buffered::writeBack);
}

extern "C" int32_t STASIS_STDCALL StpFsbufFlush(StasisFsbuf *fsbuf) {
    return flushbuf(fsbuf, true);
}
