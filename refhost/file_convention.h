// The reference database file convention that the tools rely on: the 32-byte file head of the
// public header (stasis32v45/file_head.h: the magic "STDB", the root stob record's position, the
// save state at 15, the recorded length at 20, all other bytes 0) and the standard table of size
// classes. A new database starts its first record at 64, beyond the head.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "stasis32v45.h"

namespace refhost {

using FileHead = StasisFileHead;

// Records start at 64, as the reference database has always laid them out: the head and the
// bytes up to 64 are never part of a record.
inline constexpr std::uint32_t kFirstRecordPosition = 64;
inline constexpr std::uint8_t kSaveCommitting = STASIS_SAVE_STATE_COMMITTING;
inline constexpr std::uint8_t kSaveDone = STASIS_SAVE_STATE_FINISHED;

FileHead makeFileHead(std::uint32_t rootRecordPos);
std::uint32_t rootRecordPos(const FileHead &head);
std::uint32_t recordedLength(const FileHead &head);

// The standard size classes: class 0 has bound 0 (never chosen for real content); classes 1 to
// 203 rise by about 10 % a class, in even numbers, from 4 bytes to about 2^31; classes 204 to 255
// stay 0.
inline constexpr std::size_t kSizeClassSlots = 256;
inline constexpr std::size_t kStandardClasses = 204;

constexpr std::array<std::uint32_t, kSizeClassSlots> standardSizeClasses() {
    std::array<std::uint32_t, kSizeClassSlots> bounds{};
    std::uint64_t bound = 4;
    bounds[1] = 4;
    for (std::size_t c = 2; c < kStandardClasses; ++c) {
        const std::uint64_t grown = (bound + bound / 10 + 1) & ~std::uint64_t{1};
        bound = grown > bound + 2 ? grown : bound + 2;
        bounds[c] = static_cast<std::uint32_t>(bound);
    }
    return bounds;
}

// Gives the library the standard classes through "pi": every bound first, then the count.
void installStandardSizeClasses();

}  // namespace refhost
