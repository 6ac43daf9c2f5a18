// Single bytes and 32-bit words through the buffer. The byte paths are the hot loop of every
// encoder and decoder: inside the buffer they touch only the head and one buffer byte.
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "layout/byte_order.h"
#include "platform/platform.h"

namespace stasis::fsbuf {

namespace {

constexpr std::uint32_t kWordBytes = 4;

using layout::loadLE32;
using layout::storeLE32;

// The buffer is full: write it back and start a new one right behind it, holding the byte.
[[gnu::noinline]] std::int32_t putByteIntoNewBuffer(StasisFsbuf *fsbuf, std::uint8_t byte) {
    // A record without buffer bytes has nowhere to put the byte, nor a stream at its last position.
    if (fsbuf->capacity == 0 || !streamHasRoom(fsbuf, 1)) return STASIS_E_FLUSH;
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    fsbuf->bufPos += fsbuf->valid;
    bufferOf(fsbuf)[0] = byte;
    fsbuf->valid = 1;
    fsbuf->cur = 1;
    fsbuf->dirtyLen = kAllDirty;
    return STASIS_OK;
}

// The buffer holds no byte at `cur`: refill it with the bytes that follow the valid ones.
[[gnu::noinline]] std::int32_t getByteAfterRefill(StasisFsbuf *fsbuf) {
    fsbuf->lastError = 0;
    const std::int32_t status =
        fillbuf(fsbuf, fsbuf->bufPos + readableBytes(fsbuf), fsbuf->capacity);
    if (status != STASIS_OK) {
        fsbuf->lastError = platform::files().lastError();
        return status;
    }
    if (fsbuf->cur >= readableBytes(fsbuf)) return STASIS_E_BAD_ARGUMENT;
    return bufferOf(fsbuf)[fsbuf->cur++];
}

}  // namespace

std::int32_t FsbufPutLong(StasisFsbuf *fsbuf, std::uint32_t value) {
    if (!streamHasRoom(fsbuf, kWordBytes)) return STASIS_E_FLUSH;
    if (fitsFromCur(fsbuf, kWordBytes, fsbuf->capacity)) {
        const std::uint32_t at = fsbuf->cur;
        storeLE32(bufferOf(fsbuf) + at, value);
        fsbuf->cur = at + kWordBytes;
        notePut(fsbuf, at);
        return STASIS_OK;
    }
    // A buffer smaller than a word can never hold one.
    if (fsbuf->capacity < kWordBytes) return STASIS_E_FLUSH;
    if (const std::int32_t s = flushbuf(fsbuf, false); s != STASIS_OK) return writeBackFailure(s);
    // The new buffer starts at the current stream position, so the word stays in one piece.
    fsbuf->bufPos += fsbuf->cur;
    storeLE32(bufferOf(fsbuf), value);
    fsbuf->valid = kWordBytes;
    fsbuf->cur = kWordBytes;
    fsbuf->dirtyLen = kAllDirty;
    return STASIS_OK;
}

std::int32_t FsbufGetLong(StasisFsbuf *fsbuf) {
    fsbuf->lastError = 0;
    if (!fitsFromCur(fsbuf, kWordBytes, readableBytes(fsbuf))) {
        if (refillAtCurrentPosition(fsbuf, kWordBytes) != STASIS_OK) return -1;
        if (!fitsFromCur(fsbuf, kWordBytes, readableBytes(fsbuf))) return -1;
    }
    const std::uint32_t value = loadLE32(bufferOf(fsbuf) + fsbuf->cur);
    fsbuf->cur += kWordBytes;
    return static_cast<std::int32_t>(value);
}

}  // namespace stasis::fsbuf

using namespace stasis::fsbuf;

extern "C" int32_t STASIS_STDCALL StpFsbufPutByte(StasisFsbuf *fsbuf, uint32_t byte) {
    const std::uint32_t cur = fsbuf->cur;
    if (cur < fsbuf->capacity && streamHasRoom(fsbuf, 1)) [[likely]] {
        bufferOf(fsbuf)[cur] = static_cast<std::uint8_t>(byte);
        fsbuf->cur = cur + 1;
        notePut(fsbuf, cur);
        return STASIS_OK;
    }
    return putByteIntoNewBuffer(fsbuf, static_cast<std::uint8_t>(byte));
}

extern "C" int32_t STASIS_STDCALL StpFsbufGetByte(StasisFsbuf *fsbuf) {
    const std::uint32_t cur = fsbuf->cur;
    if (cur < readableBytes(fsbuf)) [[likely]] {
        fsbuf->cur = cur + 1;
        return bufferOf(fsbuf)[cur];
    }
    return getByteAfterRefill(fsbuf);
}
