// Appending to an Fzbuf: single bytes, blocks, reservations and whole host byte objects.
#include "freeze/chain.h"

#include "freeze/lost_bytes.h"
#include "host/host_object.h"

using namespace stasis::freeze;

namespace {

// Host byte objects of any size go in pieces that a 16-bit count can describe.
constexpr std::uint32_t kHugePiece = 0x8000;

}  // namespace

extern "C" void STASIS_STDCALL StpFzbufPutByte(StasisFzbuf *fzbuf, std::uint32_t byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    appendShort(fzbuf, &b, 1);
}

extern "C" void STASIS_STDCALL StpFzbufPutBytes(StasisFzbuf *fzbuf, const void *source,
                                                std::uint32_t offset, std::uint32_t count) {
    if (count == 0) return;
    appendBytes(fzbuf, static_cast<const std::uint8_t *>(source) + offset, count);
}

extern "C" std::uint8_t *STASIS_STDCALL StpFzbufAssumePut(StasisFzbuf *fzbuf, std::uint32_t count) {
    const auto n = static_cast<std::uint16_t>(count);
    StasisFzbuf *chunk = currentChunk(fzbuf);
    // The room left behind in a chunk that is too short stays empty; it is not content.
    if (roomIn(fzbuf, chunk) < n) chunk = allocz(fzbuf);
    if (chunk == nullptr || roomIn(fzbuf, chunk) < n) return nullptr;
    std::uint8_t *reserved = dataOf(chunk) + chunk->used;
    chunk->used = static_cast<std::uint16_t>(chunk->used + n);
    return reserved;
}

extern "C" void STASIS_STDCALL StpFzbufPutHuge(StasisFzbuf *fzbuf, HostWord byteObject) {
    // A small integer has no bytes to append, and no body to read them from.
    if (stasis::host::isSmallInteger(byteObject)) return;
    const auto bytes = stasis::host::bytesOf(byteObject);
    const auto *source = reinterpret_cast<const std::uint8_t *>(bytes.data());
    std::uint32_t left = static_cast<std::uint32_t>(bytes.size());
    for (; left >= kHugePiece; left -= kHugePiece, source += kHugePiece)
        StpFzbufPutBytes(fzbuf, source, 0, kHugePiece);
    StpFzbufPutBytes(fzbuf, source, 0, left);
}
