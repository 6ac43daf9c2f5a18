// Direct positioned transfers: blocks between memory and the file at the file pointer, bypassing
// the buffer. FsbufDirectPosition aligns the stream position, `bufPos` and the file pointer; each
// transfer then advances `bufPos` by exactly what moved, so the two stay together and buffered
// operations can resume where a direct run ended. The internal readDirectAt and writeDirectAt
// (fsbuf.h) seek for themselves and leave the stream position alone.
#include <algorithm>
#include <cstring>

#include "fsbuf/file_ends.h"
#include "fsbuf/fsbuf.h"
#include "platform/platform.h"

using namespace stasis::fsbuf;

extern "C" int32_t STASIS_STDCALL FsbufDirectPosition(StasisFsbuf *fsbuf, uint32_t position) {
    if (!hasFile(fsbuf)) {
        if (position > readableBytes(fsbuf)) return STASIS_E_BAD_ARGUMENT;
        fsbuf->cur = position;
        return STASIS_OK;
    }
    if (emptyBuffer(fsbuf) != STASIS_OK) return STASIS_E_FLUSH;
    StpFsbufSetPos(fsbuf, position);  // cannot fail: the buffer is empty
    // The transfers that follow rely on the file pointer; a refused seek must not let them land
    // elsewhere in the file.
    if (!seekFile(fsbuf, position)) return STASIS_E_READ;
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL FsbufDirectRead(StasisFsbuf *fsbuf, void *destination,
                                                  uint32_t offset, uint32_t count) {
    auto *to = static_cast<std::uint8_t *>(destination) + offset;
    if (!hasFile(fsbuf)) {
        if (!fitsFromCur(fsbuf, count, readableBytes(fsbuf))) return STASIS_E_BAD_ARGUMENT;
        std::memcpy(to, bufferOf(fsbuf) + fsbuf->cur, count);
        fsbuf->cur += count;
        return static_cast<std::int32_t>(count);
    }
    if (const std::int32_t status = emptyBuffer(fsbuf); status != STASIS_OK) return status;
    const std::int32_t read = readmem(fsbuf, to, count);
    // Another handle's lock on a byte of the range (Windows locks refuse reads): -7, try again.
    if (read < 0) return failedReadStatus();
    fsbuf->bufPos += static_cast<std::uint32_t>(read);
    return read;
}

extern "C" int32_t STASIS_STDCALL FsbufDirectWrite(StasisFsbuf *fsbuf, const void *source,
                                                   uint32_t offset, uint32_t count) {
    const auto *from = static_cast<const std::uint8_t *>(source) + offset;
    if (!hasFile(fsbuf)) {
        // A memory-only record is overwritten only within its valid bytes.
        if (!fitsFromCur(fsbuf, count, readableBytes(fsbuf))) return STASIS_E_BAD_ARGUMENT;
        std::memcpy(bufferOf(fsbuf) + fsbuf->cur, from, count);
        fsbuf->cur += count;
        return static_cast<std::int32_t>(count);
    }
    if (!streamHasRoom(fsbuf, count)) return STASIS_E_FLUSH;
    if (const std::int32_t status = emptyBuffer(fsbuf); status != STASIS_OK) return status;
    const std::int32_t written = writemem(fsbuf, from, count);
    if (written < 0) return STASIS_E_WRITE;
    fsbuf->bufPos += static_cast<std::uint32_t>(written);
    return written;
}

namespace stasis::fsbuf {

namespace {

// Copies the bytes just written at `position` into the buffer wherever it holds those positions.
void copyIntoBuffer(StasisFsbuf *fsbuf, std::uint32_t position, const std::uint8_t *from, std::uint32_t count) {
    const std::uint64_t first = std::max<std::uint64_t>(position, fsbuf->bufPos);
    const std::uint64_t end = std::min(std::uint64_t{position} + count,
                                       std::uint64_t{fsbuf->bufPos} + readableBytes(fsbuf));
    if (first >= end) return;
    // Every difference here lies within the buffer or the block: it fits in 32 bits.
    const auto inBuffer = static_cast<std::uint32_t>(first - fsbuf->bufPos);
    const auto inBlock = static_cast<std::uint32_t>(first - position);
    std::memcpy(bufferOf(fsbuf) + inBuffer, from + inBlock, static_cast<std::uint32_t>(end - first));
}

}  // namespace

std::int32_t readDirectAt(const StasisFsbuf *fsbuf, std::uint32_t position, void *destination, std::uint32_t count) {
    if (!hasFile(fsbuf) || !moveTo(fsbuf->hFile, position)) return STASIS_E_READ;
    const std::int32_t read = readFrom(fsbuf->hFile, destination, count);
    if (read < 0) return failedReadStatus();
    return movedAll(read, count) ? STASIS_OK : STASIS_E_READ;
}

bool writeDirectAt(StasisFsbuf *fsbuf, std::uint32_t position, const void *source, std::uint32_t count) {
    if (std::uint64_t{position} + count > kStreamLimit) return false;
    if (!hasFile(fsbuf) || !moveTo(fsbuf->hFile, position)) return false;
    const std::int32_t written = writeTo(fsbuf->hFile, source, count);
    if (written > 0)
        copyIntoBuffer(fsbuf, position, static_cast<const std::uint8_t *>(source),
                       static_cast<std::uint32_t>(written));
    return movedAll(written, count);
}

}  // namespace stasis::fsbuf
