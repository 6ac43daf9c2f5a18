// Blocks and whole host byte objects. A block that fits behind `cur` is one copy into or out of
// the buffer; one that does not bypasses the buffer: the buffer is written back and emptied, and
// the whole block goes to or comes from the file in one system call, never in buffer-sized pieces.
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "platform/platform.h"

namespace {

using namespace stasis::fsbuf;
namespace host = stasis::host;

constexpr std::uint32_t kUniqObjectBytes = 8;
constexpr std::uint32_t kUniqStreamBytes = 7;

// Writes `count` bytes at the stream position with the buffer out of the way. Only a complete
// write counts: a short one would lose the rest of the block.
std::int32_t writeBypassingBuffer(StasisFsbuf *fsbuf, const std::uint8_t *from, std::uint32_t count) {
    if (const std::int32_t status = emptyBuffer(fsbuf); status != STASIS_OK) return status;
    if (hasFile(fsbuf) && !seekFile(fsbuf, fsbuf->bufPos)) return STASIS_E_WRITE;
    if (!movedAll(writemem(fsbuf, from, count), count)) return STASIS_E_WRITE;
    fsbuf->bufPos += count;
    return STASIS_OK;
}

std::int32_t readBypassingBuffer(StasisFsbuf *fsbuf, std::uint8_t *to, std::uint32_t count) {
    if (const std::int32_t status = emptyBuffer(fsbuf); status != STASIS_OK) return status;
    if (hasFile(fsbuf) && !seekFile(fsbuf, fsbuf->bufPos)) return STASIS_E_READ;
    if (const std::int32_t read = readmem(fsbuf, to, count); !movedAll(read, count))
        return read < 0 ? failedReadStatus() : STASIS_E_READ;
    fsbuf->bufPos += count;
    return STASIS_OK;
}

// The operand must be a host byte object; a tagged integer or a pointer object has no bytes to
// transfer (and a tagged integer is no address at all).
bool isByteObject(HostWord object) { return host::isByteObject(object); }

std::uint8_t *bytesOf(HostWord object) { return reinterpret_cast<std::uint8_t *>(host::body(object)); }

}  // namespace

extern "C" int32_t STASIS_STDCALL StpFsbufPutBytes(StasisFsbuf *fsbuf, const void *source,
                                                   uint32_t offset, uint32_t count) {
    const auto *from = static_cast<const std::uint8_t *>(source) + offset;
    if (!streamHasRoom(fsbuf, count)) return STASIS_E_FLUSH;
    if (fitsFromCur(fsbuf, count, fsbuf->capacity)) {
        const std::uint32_t at = fsbuf->cur;
        std::memcpy(bufferOf(fsbuf) + at, from, count);
        fsbuf->cur = at + count;
        notePut(fsbuf, at);
        return STASIS_OK;
    }
    return writeBypassingBuffer(fsbuf, from, count);
}

extern "C" int32_t STASIS_STDCALL StpFsbufGetBytes(StasisFsbuf *fsbuf, void *destination,
                                                   uint32_t offset, uint32_t count) {
    auto *to = static_cast<std::uint8_t *>(destination) + offset;
    if (fitsFromCur(fsbuf, count, readableBytes(fsbuf))) {
        std::memcpy(to, bufferOf(fsbuf) + fsbuf->cur, count);
        fsbuf->cur += count;
        return STASIS_OK;
    }
    // Also when part of the block is buffered: the whole block is read from the file.
    return readBypassingBuffer(fsbuf, to, count);
}

extern "C" int32_t STASIS_STDCALL StpFsbufPutObject(StasisFsbuf *fsbuf, HostWord byteObject) {
    if (!isByteObject(byteObject)) return STASIS_E_BAD_ARGUMENT;
    const std::uint32_t count = host::objectSize(byteObject);
    if (!streamHasRoom(fsbuf, count)) return STASIS_E_FLUSH;
    // An object smaller than the buffer may still be buffered; one as large goes straight out.
    if (count < fsbuf->capacity) return StpFsbufPutBytes(fsbuf, bytesOf(byteObject), 0, count);
    return writeBypassingBuffer(fsbuf, bytesOf(byteObject), count);
}

extern "C" int32_t STASIS_STDCALL StpFsbufGetObject(StasisFsbuf *fsbuf, HostWord byteObject) {
    if (!isByteObject(byteObject)) return STASIS_E_BAD_ARGUMENT;
    const std::uint32_t count = host::objectSize(byteObject);
    if (count <= fsbuf->capacity) return StpFsbufGetBytes(fsbuf, bytesOf(byteObject), 0, count);
    return readBypassingBuffer(fsbuf, bytesOf(byteObject), count);
}

// Seven stream bytes, a big-endian 56-bit number, become the low seven bytes of the 8-byte object
// in little-endian order; the object's byte 7 is left as it was.
extern "C" int32_t STASIS_STDCALL StpFsbufGetUniq(StasisFsbuf *fsbuf, HostWord eightByteObject) {
    if (!isByteObject(eightByteObject) || host::objectSize(eightByteObject) != kUniqObjectBytes)
        return STASIS_E_BAD_ARGUMENT;
    if (!fitsFromCur(fsbuf, kUniqStreamBytes, readableBytes(fsbuf))) {
        if (const std::int32_t status = emptyBuffer(fsbuf); status != STASIS_OK) return status;
        if (const std::int32_t status = refillAtCurrentPosition(fsbuf, kUniqStreamBytes); status != STASIS_OK)
            return status;
        if (!fitsFromCur(fsbuf, kUniqStreamBytes, readableBytes(fsbuf))) return STASIS_E_BAD_ARGUMENT;
    }
    const std::uint8_t *from = bufferOf(fsbuf) + fsbuf->cur;
    std::uint8_t *to = bytesOf(eightByteObject);
    for (std::uint32_t i = 0; i < kUniqStreamBytes; ++i) to[kUniqStreamBytes - 1 - i] = from[i];
    fsbuf->cur += kUniqStreamBytes;
    return STASIS_OK;
}
