// Direct positioned transfers: blocks between memory and the file at the file pointer, bypassing
// the buffer. FsbufDirectPosition aligns the stream position, `bufPos` and the file pointer; each
// transfer then advances `bufPos` by exactly what moved, so the two stay together and buffered
// operations can resume where a direct run ended.
#include <cstring>

#include "fsbuf/fsbuf.h"

using namespace stasis::fsbuf;

extern "C" int32_t STASIS_STDCALL FsbufDirectPosition(StasisFsbuf *fsbuf, uint32_t position) {
    if (!hasFile(fsbuf)) {
        if (position > readableBytes(fsbuf)) return STASIS_E_BAD_ARGUMENT;
        fsbuf->cur = position;
        return STASIS_OK;
    }
    if (StpFsbufEmpty(fsbuf) != STASIS_OK) return STASIS_E_FLUSH;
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
    if (const std::int32_t status = StpFsbufEmpty(fsbuf); status != STASIS_OK) return status;
    const std::int32_t read = readmem(fsbuf, to, count);
    if (read < 0) return STASIS_E_READ;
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
    if (const std::int32_t status = StpFsbufEmpty(fsbuf); status != STASIS_OK) return status;
    const std::int32_t written = writemem(fsbuf, from, count);
    if (written < 0) return STASIS_E_WRITE;
    fsbuf->bufPos += static_cast<std::uint32_t>(written);
    return written;
}
