// Guards for the one-byte range locks that serialise writers of a shared database (mode M).
//
// The append lock (layout/file_head.h): whoever holds it owns the end of the file. A record appended under
// it may still sit in the Fsbuf buffer when the writer is done, and another process that then
// takes the lock reads the old end of the file and appends over it. The append guard therefore
// writes the buffer back before it lets the byte go, on success and on every failure path alike
// (bytes of a failed append then stand at the end of the file as dead space, where nobody else
// can have written in the meantime).
//
// Outside shared mode the guards take no lock and write nothing back.
#pragma once

#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "layout/file_head.h"
#include "stasis32v45.h"

namespace stasis::stoc {

// Holds one byte of the file locked from a successful take() until release() or the end of the
// scope.
class ByteLock {
public:
    ByteLock(StasisFsbuf *fsbuf, layout::LockOffset offset) : fsbuf_(fsbuf), offset_(offset) {}
    ~ByteLock() { release(); }
    ByteLock(const ByteLock &) = delete;
    ByteLock &operator=(const ByteLock &) = delete;

    // 0, or the lock's status (-7).
    std::int32_t take() {
        const std::int32_t status = fsbuf::lockByte(fsbuf_, offset_);
        held_ = status == STASIS_OK;
        return status;
    }
    // 0, or the unlock's status; a lock not held is not released.
    std::int32_t release() {
        if (!held_) return STASIS_OK;
        held_ = false;
        return fsbuf::unlockByte(fsbuf_, offset_);
    }
    bool held() const { return held_; }

private:
    StasisFsbuf *fsbuf_;
    layout::LockOffset offset_;
    bool held_ = false;
};

// The append lock of a shared database around one append: take() locks it and empties the
// buffer so that the end of the file is read fresh; release() writes the buffer back and then
// unlocks.
class AppendLock {
public:
    AppendLock(StasisFsbuf *fsbuf, bool shared) : fsbuf_(fsbuf), lock_(fsbuf, layout::kAppendLockByte), shared_(shared) {}
    ~AppendLock() { release(); }
    AppendLock(const AppendLock &) = delete;
    AppendLock &operator=(const AppendLock &) = delete;

    // 0; the lock's status (-7); or the status of emptying the buffer (the lock is then released).
    std::int32_t take() {
        if (!shared_) return STASIS_OK;
        if (const std::int32_t status = lock_.take(); status != STASIS_OK) return status;
        if (const std::int32_t status = StpFsbufEmpty(fsbuf_); status != STASIS_OK) {
            release();
            return status;
        }
        return STASIS_OK;
    }

    // Writes the buffer back, then unlocks: 0, the write-back's status, or the unlock's.
    std::int32_t release() {
        if (!lock_.held()) return STASIS_OK;
        const std::int32_t written = fsbuf::flushbuf(fsbuf_, false);
        const std::int32_t unlocked = lock_.release();
        return written != STASIS_OK ? written : unlocked;
    }

private:
    StasisFsbuf *fsbuf_;
    ByteLock lock_;
    bool shared_;
};

inline bool isShared(const StasisStatusRecord &status) { return (status.mode & STASIS_MODE_M) != 0; }
// Who may append to the file: outside shared mode, this process alone.
inline fsbuf::Appenders appendersOf(const StasisStatusRecord &status) {
    return isShared(status) ? fsbuf::Appenders::anyProcess : fsbuf::Appenders::thisProcess;
}
inline bool isStrict(const StasisStatusRecord &status) { return (status.mode & STASIS_MODE_T) != 0; }

}  // namespace stasis::stoc
