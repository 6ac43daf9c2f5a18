// The Fzbuf chain as the module's code sees it: the chunk a 32-bit head field names, the data
// area behind a head, the chunk being filled, and the appends shared by the exported operations
// and the frozen value writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Bytes still free in a chunk. A head whose `used` exceeds its capacity (only a host that wrote
// the head itself can make one) counts as full instead of wrapping round.
inline std::uint32_t roomIn(const StasisFzbuf *chunk) {
    return chunk->used < chunk->capacity ? std::uint32_t{chunk->capacity} - chunk->used : 0u;
}

// Whether the host object of a first chunk is large enough for the 22-byte head.
bool holdsHead(const StasisFzbuf *first);

// Appends `count` bytes, chaining chunks as they fill. When no chunk can be had the rest is
// dropped and the Fzbuf is marked as having lost bytes.
void appendBytes(StasisFzbuf *fzbuf, const std::uint8_t *source, std::uint32_t count);

// The common case of a short append: everything fits in the current chunk.
inline void appendShort(StasisFzbuf *fzbuf, const std::uint8_t *source, std::uint32_t count) {
    StasisFzbuf *chunk = currentChunk(fzbuf);
    if (roomIn(chunk) >= count) {
        std::memcpy(dataOf(chunk) + chunk->used, source, count);
        chunk->used = static_cast<std::uint16_t>(chunk->used + count);
        return;
    }
    appendBytes(fzbuf, source, count);
}

}  // namespace stasis::freeze
