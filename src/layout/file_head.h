// The file head and the fixed bytes of the database file, under the names the library uses. The
// head is a public record (stasis32v45/file_head.h), since hosts create it; this header adds
// nothing to its layout.
//
// Lock bytes, one-byte range locks taken without waiting. The file protocol fixes the first two,
// on data positions, since other processes and hosts sharing the file take them too:
//   35    the append lock: whoever holds it owns the end of the file. Value writes and blob stores
//         of a shared table (mode M) take it around their append (image/append_lock.h); the
//         pool's add and region adjustment take it under the pool writer lock. Never data.
//   512   the pool writer lock, the first byte of the primary super-region: every pool add,
//         insertion and region adjustment takes it first and holds it to the end
//         (pool/writer_lock.h); always taken before the append lock.
// Windows refuses other handles' reads of a held byte: the Fsbuf's refills stop short of these two
// when the caller does not need them, and a read that does answers -7 (fsbuf/fsbuf_core.cpp).
//   save lock   the library's own, past 4 GiB where no data ever lies: a save of a shared table
//         holds it for its whole run (maint/save.cpp); taken before the append lock, never
//         together with the pool writer lock.
// The first byte of a pool region is that region's lock (taken by an insertion, under the pool
// writer lock). README's table of lock bytes lists them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stasis32v45.h"

namespace stasis::layout {

using FileHead = StasisFileHead;

inline constexpr std::uint32_t kFileHeadBytes = sizeof(FileHead);
inline constexpr std::uint32_t kSaveStateOffset = offsetof(FileHead, saveState);
inline constexpr std::uint32_t kRecordedLengthOffset = offsetof(FileHead, recordedLength);
inline constexpr std::uint32_t kRecordedLengthBytes = sizeof(FileHead::recordedLength);

// The save-state byte's values, written by the save.
enum SaveState : std::uint8_t {
    kSaveCommitting = STASIS_SAVE_STATE_COMMITTING,  // pass 1 is on disk
    kSaveFinished = STASIS_SAVE_STATE_FINISHED,      // every record is committed
    kSaveClean = STASIS_SAVE_STATE_CLEAN,            // records hide the alternate versions
};

// Lock offsets are 64-bit: the save lock lies past the last position of data.
using LockOffset = std::uint64_t;
inline constexpr LockOffset kAppendLockByte = STASIS_APPEND_LOCK_BYTE;
inline constexpr LockOffset kPoolWriterLockByte = STASIS_POOL_WRITER_LOCK_BYTE;
inline constexpr LockOffset kSaveLockByte = STASIS_SAVE_LOCK_BYTE;

static_assert(kFileHeadBytes == 32);
static_assert(kSaveStateOffset == 15);
static_assert(kRecordedLengthOffset == 20 && kRecordedLengthBytes == 4);
static_assert(kAppendLockByte == 35 && kPoolWriterLockByte == 512, "the lock bytes the file protocol fixes");
static_assert(kSaveLockByte > 0xFFFFFFFFu, "the library's own lock byte lies beyond every position of data");

}  // namespace stasis::layout
