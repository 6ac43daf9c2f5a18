// The stob record: where a stob's value records lie and which of its flags are stored, at the
// stob's recPos, 12 or 20 bytes long (the table's block size). Rewritten in place by every save.
//
//   offset 0    FF, the stob record mark
//   offset 1    form: 0 for 12 bytes, 1 for 20 bytes
//   offset 2    valPos, big-endian
//   offset 6    valPosNew, big-endian
//   offset 10   0
//   offset 11   the stob's flags & 0x3F (R F D O W U), with R (0x01) always set
//   offset 12   altPos, big-endian (20-byte form only)
//   offset 16   altPosNew, big-endian (20-byte form only)
//
// Every position is a byte offset from the start of the file; 0 means none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stasis::layout {

inline constexpr std::uint8_t kStobRecordMark = 0xFF;

#pragma pack(push, 1)
// The 20-byte form; the 12-byte form is its first 12 bytes.
struct StobRecord {
    std::uint8_t mark;          // kStobRecordMark
    std::uint8_t form;          // kShortForm or kLongForm
    std::uint8_t valPos[4];     // big-endian
    std::uint8_t valPosNew[4];  // big-endian
    std::uint8_t zero;          // 0
    std::uint8_t flags;         // stored stob flags R F D O W U, with R set
    std::uint8_t altPos[4];     // 20-byte form only
    std::uint8_t altPosNew[4];  // 20-byte form only
};
#pragma pack(pop)

static_assert(sizeof(StobRecord) == 20);
static_assert(offsetof(StobRecord, mark) == 0);
static_assert(offsetof(StobRecord, form) == 1);
static_assert(offsetof(StobRecord, valPos) == 2);
static_assert(offsetof(StobRecord, valPosNew) == 6);
static_assert(offsetof(StobRecord, zero) == 10);
static_assert(offsetof(StobRecord, flags) == 11);
static_assert(offsetof(StobRecord, altPos) == 12);
static_assert(offsetof(StobRecord, altPosNew) == 16);

inline constexpr std::uint32_t kShortStobRecord = offsetof(StobRecord, altPos);
inline constexpr std::uint32_t kLongStobRecord = sizeof(StobRecord);
static_assert(kShortStobRecord == 12 && kLongStobRecord == 20);

// The form byte of each size.
inline constexpr std::uint8_t kShortForm = 0;
inline constexpr std::uint8_t kLongForm = 1;

// Stob flags kept in a stob record (R F D O W U) and the one always stored as set (R).
inline constexpr std::uint8_t kStoredStobFlags = 0x3F;
inline constexpr std::uint8_t kAlwaysStoredFlag = 0x01;

}  // namespace stasis::layout
