// The chain itself: initialising a chunk, chaining a new one, measuring and resetting.
#include "freeze/chain.h"

#include "freeze/lost_bytes.h"
#include "host/host_object.h"
#include "platform/platform.h"

namespace stasis::freeze {

namespace {

// The first chunk's data area is the rest of the host object. The head keeps it in 16 bits: a
// larger object uses the first 65535 bytes rather than a capacity wrapped round to a small one.
std::uint16_t firstChunkCapacity(std::uint32_t objectBytes) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(objectBytes - kHeadBytes, 0xFFFF));
}

}  // namespace

bool holdsHead(const StasisFzbuf *first) {
    return stasis::host::objectSize(stasis::host::wordOf(first)) >= kHeadBytes;
}

void appendBytes(StasisFzbuf *fzbuf, const std::uint8_t *source, std::uint32_t count) {
    StasisFzbuf *chunk = currentChunk(fzbuf);
    for (;;) {
        const std::uint32_t piece = std::min(count, roomIn(fzbuf, chunk));
        if (piece != 0) {
            std::memcpy(dataOf(chunk) + chunk->used, source, piece);
            chunk->used = static_cast<std::uint16_t>(chunk->used + piece);
            source += piece;
            count -= piece;
        }
        if (count == 0) return;
        chunk = allocz(fzbuf);
        if (chunk == nullptr) {
            markLostBytes(fzbuf);
            return;
        }
    }
}

}  // namespace stasis::freeze

using namespace stasis::freeze;

extern "C" StasisFzbuf *STASIS_STDCALL StpFzbufInit(StasisFzbuf *chunk, std::uint32_t hMem) {
    std::uint16_t capacity = kChunkCapacity;
    if (hMem == 0) {
        const std::uint32_t objectBytes = stasis::host::objectSize(stasis::host::wordOf(chunk));
        // Too small to hold the head: writing one would run past the host's object.
        if (objectBytes < kHeadBytes) return chunk;
        capacity = firstChunkCapacity(objectBytes);
        forgetLostBytes(chunk);
    }
    chunk->used = 0;
    chunk->chunkSize = kChunkBytes;
    chunk->capacity = capacity;
    chunk->hMem = hMem;
    chunk->next = 0;
    chunk->current = 0;
    chunk->result = 0;
    return chunk;
}

extern "C" StasisFzbuf *STASIS_STDCALL allocz(StasisFzbuf *fzbuf) {
    // Every chained chunk is kChunkBytes long, the size its capacity is computed from; the first
    // chunk's `chunkSize` field only reports it, so a host that rewrote the field cannot make the
    // module write past a chunk.
    const stasis::platform::Chunk memory = stasis::platform::chunkAllocate(kChunkBytes);
    if (memory.address == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(memory.address);
    if (address > UINT32_MAX - kChunkBytes) {  // the platform promises otherwise; never link one
        stasis::platform::chunkFree(memory.handle);
        return nullptr;
    }
    StasisFzbuf *chunk = StpFzbufInit(static_cast<StasisFzbuf *>(memory.address), memory.handle);
    if (fzbuf->current != 0) chunkAt(fzbuf->current)->next = addressOf(chunk);
    if (fzbuf->next == 0) fzbuf->next = addressOf(chunk);
    fzbuf->current = addressOf(chunk);
    return chunk;
}

extern "C" void STASIS_STDCALL StpFzbufReset(StasisFzbuf *fzbuf) {
    fzbuf->used = 0;
    for (std::uint32_t address = fzbuf->next; address != 0;) {
        StasisFzbuf *chunk = chunkAt(address);
        address = chunk->next;  // read before the chunk's memory goes
        // Only the head and the content were written (appends never write past `used`); the rest
        // of the chunk is still zero, so a reuse need not clear it again.
        stasis::platform::chunkFree(chunk->hMem, kHeadBytes + std::uint32_t{chunk->used});
    }
    fzbuf->next = 0;
    fzbuf->current = 0;
    forgetLostBytes(fzbuf);
}

extern "C" std::uint32_t STASIS_STDCALL StpFzbufSize(StasisFzbuf *fzbuf) {
    std::uint32_t total = contentIn(fzbuf, fzbuf);
    for (std::uint32_t address = fzbuf->next; address != 0; address = chunkAt(address)->next)
        total += contentIn(fzbuf, chunkAt(address));
    fzbuf->result = total;
    return total;
}
