// The reference database file convention that the tools rely on: a 32-byte file head and the
// standard table of size classes.
//
// File head (numbers big-endian like the file's other positions, except the recorded length):
//   0..3    magic "STDB"
//   4..7    position of the root table's entry-0 stob record
//   15      save state (0x57 while a save commits, 0x46 when it is done)
//   20..23  recorded file length, little-endian
//   others  0
// A new database starts its first record at 64, so that the append lock byte 35 and the head are
// never part of a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace refhost {

#pragma pack(push, 1)
struct FileHead {
    char magic[4];
    std::uint8_t rootRecordPos[4];  // big-endian
    std::uint8_t unused8[7];
    std::uint8_t saveState;
    std::uint8_t unused16[4];
    std::uint8_t recordedLength[4];  // little-endian
    std::uint8_t unused24[8];
};
#pragma pack(pop)
static_assert(sizeof(FileHead) == 32);
static_assert(offsetof(FileHead, rootRecordPos) == 4);
static_assert(offsetof(FileHead, saveState) == 15);
static_assert(offsetof(FileHead, recordedLength) == 20);

inline constexpr char kFileMagic[4] = {'S', 'T', 'D', 'B'};
inline constexpr std::uint32_t kFirstRecordPosition = 64;
inline constexpr std::uint8_t kSaveCommitting = 0x57;
inline constexpr std::uint8_t kSaveDone = 0x46;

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
