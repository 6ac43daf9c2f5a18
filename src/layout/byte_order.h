// The byte order of the database file's numbers. Positions and counts of stob records, table
// images and the file head are big-endian; the blob length, the recorded file length and every
// number of the shared pool are little-endian. Every number passes through these helpers: a
// host-order integer is never copied into file bytes.
#pragma once

#include <cstdint>

#include "stasis32v45/pool.h"

namespace stasis::layout {

inline std::uint32_t loadBE32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint16_t loadBE16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void storeBE32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeBE16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The little-endian words are the public header's, which hosts use for the pool's structures.
inline std::uint32_t loadLE32(const std::uint8_t *p) { return StasisLoadLE32(p); }
inline void storeLE32(std::uint8_t *p, std::uint32_t v) { StasisStoreLE32(p, v); }

}  // namespace stasis::layout
