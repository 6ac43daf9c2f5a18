// In-place access to the buffer: a reservation hands out the address of n buffer bytes to fill
// or to read, a peek looks ahead without consuming. Encoders and decoders use them to touch each
// byte once, in the buffer itself. Every failure is a null address (or a negative status for
// StpFsbufPeekByte); a returned address is valid until the next operation on the record.
#include <algorithm>
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "platform/platform.h"

using namespace stasis::fsbuf;

extern "C" uint32_t STASIS_STDCALL FsbufMaxAssume(StasisFsbuf *fsbuf) {
    // Half the buffer less two, taken modulo 65536 as the callers' 16-bit chunk size.
    return static_cast<std::uint16_t>((fsbuf->capacity >> 1) - 2u);
}

extern "C" uint8_t *STASIS_STDCALL StpFsbufAssumePut(StasisFsbuf *fsbuf, uint32_t count) {
    if (!streamHasRoom(fsbuf, count)) return nullptr;
    if (fitsFromCur(fsbuf, count, fsbuf->capacity)) {
        const std::uint32_t from = fsbuf->cur;
        fsbuf->cur = from + count;
        notePut(fsbuf, from);
        return bufferOf(fsbuf) + from;
    }
    // A memory-only record cannot make room by writing back.
    if (!hasFile(fsbuf)) return nullptr;
    if (flushbuf(fsbuf, false) != STASIS_OK) return nullptr;
    if (count > fsbuf->capacity) return nullptr;
    fsbuf->bufPos += fsbuf->cur;
    fsbuf->cur = count;
    fsbuf->valid = count;
    fsbuf->dirtyLen = kAllDirty;
    return bufferOf(fsbuf);
}

namespace stasis::fsbuf {

std::int32_t putAll(StasisFsbuf *fsbuf, const std::uint8_t *bytes, std::uint32_t count) {
    while (count != 0) {
        const std::uint32_t room = fsbuf->cur < fsbuf->capacity ? fsbuf->capacity - fsbuf->cur : 0;
        const std::uint32_t piece = std::min(count, room != 0 ? room : fsbuf->capacity);
        if (piece == 0) return STASIS_E_FLUSH;
        std::uint8_t *to = StpFsbufAssumePut(fsbuf, piece);
        if (to == nullptr) return STASIS_E_FLUSH;
        std::memcpy(to, bytes, piece);
        bytes += piece;
        count -= piece;
    }
    return STASIS_OK;
}

std::uint8_t *takeAfterRefill(StasisFsbuf *fsbuf, std::uint32_t count, std::int32_t &status) {
    if (!hasFile(fsbuf) || count > fsbuf->capacity) {
        status = STASIS_E_READ;
        return nullptr;
    }
    // The refill's status tells a read refused by another handle's lock (-7) from a failed one;
    // `lastError` keeps the system's code for the host, which has only the null address.
    if (const std::int32_t refilled = refillAtCurrentPosition(fsbuf, count); refilled != STASIS_OK) {
        status = refilled;
        return nullptr;
    }
    // The file ends within the n bytes: the position stays where it was.
    if (readableBytes(fsbuf) < count) {
        status = STASIS_E_READ;
        return nullptr;
    }
    fsbuf->cur = count;
    return bufferOf(fsbuf);
}

}  // namespace stasis::fsbuf

extern "C" uint8_t *STASIS_STDCALL StpFsbufAssumeGet(StasisFsbuf *fsbuf, uint32_t count) {
    // The host receives the buffer's address as it is, to read from. A null address with a
    // `lastError` that names a lock held elsewhere is a read refused by another handle's lock.
    std::int32_t status = STASIS_OK;
    return const_cast<std::uint8_t *>(take(fsbuf, count, status));
}

extern "C" int32_t STASIS_STDCALL StpFsbufPeekByte(StasisFsbuf *fsbuf) {
    if (!fitsFromCur(fsbuf, 1, readableBytes(fsbuf))) {
        if (!hasFile(fsbuf)) return STASIS_E_BAD_ARGUMENT;
        if (const std::int32_t status = refillAtCurrentPosition(fsbuf); status != STASIS_OK)
            return status;
        if (!fitsFromCur(fsbuf, 1, readableBytes(fsbuf))) return STASIS_E_BAD_ARGUMENT;
    }
    return bufferOf(fsbuf)[fsbuf->cur];
}

extern "C" uint8_t *STASIS_STDCALL StpFsbufPeekN(StasisFsbuf *fsbuf, uint32_t count) {
    if (!fitsFromCur(fsbuf, count, readableBytes(fsbuf))) {
        if (!hasFile(fsbuf) || count > fsbuf->capacity) return nullptr;
        // Unlike the other refills, a peek leaves `lastError` to the write-back alone, but for a
        // read refused by another handle's lock: the host, which sees only the null address, tells
        // "try again" from a failed read by that code.
        if (const std::int32_t s = fillRange(fsbuf, fsbuf->bufPos + fsbuf->cur, fsbuf->capacity, count);
            s != STASIS_OK) {
            if (s == STASIS_E_LOCK) fsbuf->lastError = stasis::platform::files().lastError();
            return nullptr;
        }
        if (readableBytes(fsbuf) < count) return nullptr;
    }
    return bufferOf(fsbuf) + fsbuf->cur;
}
