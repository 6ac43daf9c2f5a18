// Decoding of host values and host object headers. This is the only place that knows how the
// host tags integers and lays out the words in front of an object's body.
//
//   body-12  size, 32 bits (long form)
//   body-8   size, 8 bits (short form)
//   body-5   flag byte: 0x10 byte object, 0x20 (with 0x10) one extra byte counted, 0x80 long form
//   body-4   class word
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "stasis32v45/abi.h"

namespace stasis::host {

inline constexpr std::uint8_t kFlagByteObject = 0x10;
inline constexpr std::uint8_t kFlagExtraByte = 0x20;
inline constexpr std::uint8_t kFlagLongSize = 0x80;

constexpr bool isSmallInteger(HostWord w) { return (w & 1u) != 0; }

// Arithmetic shift right by one: the tag bit itself is not examined.
constexpr std::int32_t untag(HostWord w) { return static_cast<std::int32_t>(w) >> 1; }

// 2n+1, computed modulo 2^32.
constexpr HostWord tag(std::int32_t n) { return (static_cast<HostWord>(n) << 1) | 1u; }

// The body address of the host object that `w` refers to.
inline std::byte *body(HostWord w) {
    return reinterpret_cast<std::byte *>(static_cast<std::uintptr_t>(w));
}

template <typename Record>
Record *record(HostWord w) {
    return reinterpret_cast<Record *>(body(w));
}

// The host word that refers to the object whose body is at `p`. Host objects lie below 4 GiB.
inline HostWord wordOf(const void *p) {
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(p));
}

inline std::uint32_t loadWord(const std::byte *p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeWord(std::byte *p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

inline std::uint32_t classWord(HostWord object) { return loadWord(body(object) - 4); }

inline std::uint8_t flagByte(HostWord object) {
    return static_cast<std::uint8_t>(body(object)[-5]);
}

inline bool isByteObject(HostWord object) {
    return !isSmallInteger(object) && (flagByte(object) & kFlagByteObject) != 0;
}

// The size as the object's header states it: for a byte object whose size counts one byte more
// than its contents, that extra byte included.
inline std::uint32_t statedSize(HostWord object) {
    return (flagByte(object) & kFlagLongSize) != 0 ? loadWord(body(object) - 12)
                                                   : static_cast<std::uint8_t>(body(object)[-8]);
}

// Bytes of a byte object (its contents, without an extra byte), 32-bit slots of a pointer object.
inline std::uint32_t objectSize(HostWord object) {
    constexpr std::uint8_t extra = kFlagByteObject | kFlagExtraByte;
    const std::uint32_t size = statedSize(object);
    return (flagByte(object) & extra) == extra ? size - 1 : size;
}

// The bytes of a byte object.
inline std::span<std::byte> bytesOf(HostWord object) {
    return {body(object), objectSize(object)};
}

// Slot i of a pointer object, counted from 1.
inline HostWord slot(HostWord object, std::uint32_t i) {
    return loadWord(body(object) + 4 * (i - 1));
}

inline void setSlot(HostWord object, std::uint32_t i, HostWord value) {
    storeWord(body(object) + 4 * (i - 1), value);
}

}  // namespace stasis::host
