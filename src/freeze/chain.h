// The Fzbuf chain as the module's code sees it: the chunk a 32-bit head field names, the data
// area behind a head, the chunk being filled, and the appends shared by the exported operations
// and the frozen value writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_object.h"
#include "stasis32v45.h"

namespace stasis::freeze {

inline constexpr std::uint16_t kHeadBytes = STASIS_FZBUF_HEAD_SIZE;
inline constexpr std::uint16_t kChunkBytes = STASIS_FZBUF_CHUNK_SIZE;
inline constexpr std::uint16_t kChunkCapacity = STASIS_FZBUF_CHUNK_CAPACITY;

// The chunk at a 32-bit address held in `current` or `next`. Chunk memory and host objects both
// lie below 4 GiB, so the field holds the whole address on every target.
inline StasisFzbuf *chunkAt(std::uint32_t address) {
    return reinterpret_cast<StasisFzbuf *>(static_cast<std::uintptr_t>(address));
}

inline std::uint32_t addressOf(const StasisFzbuf *chunk) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(chunk));
}

inline std::uint8_t *dataOf(StasisFzbuf *chunk) {
    return reinterpret_cast<std::uint8_t *>(chunk) + kHeadBytes;
}

// Appends go to the chunk `current` names, or to the first chunk while it names none. Reached
// without walking the chain, so an append costs the same however long the chain is.
inline StasisFzbuf *currentChunk(StasisFzbuf *fzbuf) {
    return fzbuf->current != 0 ? chunkAt(fzbuf->current) : fzbuf;
}

// The data bytes chunk `chunk` of the Fzbuf whose first chunk is `first` really has. The first
// chunk is the host's object and its head the host's to write: its capacity counts only up to the
// object's end, so that a head the host rewrote cannot send an append, a reservation or a copy
// past the object (into the objects behind it). A chained chunk is the module's own 32000 bytes.
inline std::uint32_t dataBytesOf(const StasisFzbuf *first, const StasisFzbuf *chunk) {
    if (chunk != first) return std::min<std::uint32_t>(chunk->capacity, kChunkCapacity);
    const std::uint32_t objectBytes = stasis::host::objectSize(stasis::host::wordOf(first));
    return objectBytes <= kHeadBytes ? 0u : std::min<std::uint32_t>(chunk->capacity, objectBytes - kHeadBytes);
}

// Bytes still free in a chunk. A head whose `used` exceeds its capacity (only a host that wrote
// the head itself can make one) counts as full instead of wrapping round.
inline std::uint32_t roomIn(const StasisFzbuf *first, const StasisFzbuf *chunk) {
    const std::uint32_t capacity = dataBytesOf(first, chunk);
    return chunk->used < capacity ? capacity - chunk->used : 0u;
}

// The content bytes of a chunk: `used`, but never past its data area.
inline std::uint32_t contentIn(const StasisFzbuf *first, const StasisFzbuf *chunk) {
    return std::min<std::uint32_t>(chunk->used, dataBytesOf(first, chunk));
}

// Whether the host object of a first chunk is large enough for the 22-byte head.
bool holdsHead(const StasisFzbuf *first);

// Appends `count` bytes, chaining chunks as they fill. When no chunk can be had the rest is
// dropped and the Fzbuf is marked as having lost bytes.
void appendBytes(StasisFzbuf *fzbuf, const std::uint8_t *source, std::uint32_t count);

// The common case of a short append: everything fits in the current chunk.
inline void appendShort(StasisFzbuf *fzbuf, const std::uint8_t *source, std::uint32_t count) {
    StasisFzbuf *chunk = currentChunk(fzbuf);
    if (roomIn(fzbuf, chunk) >= count) {
        std::memcpy(dataOf(chunk) + chunk->used, source, count);
        chunk->used = static_cast<std::uint16_t>(chunk->used + count);
        return;
    }
    appendBytes(fzbuf, source, count);
}

}  // namespace stasis::freeze
