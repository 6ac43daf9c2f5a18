// The save lock of a shared database (layout/file_head.h), as the save takes it and as a host
// holds it through control command "sl".
//
// A host holds the save lock around work that must not meet another process's save: the open
// procedure's repair or finishing of an interrupted save, or a commit that checks the file's
// committed table and then saves. The lock lies past 4 GiB, beyond the 32-bit offsets of
// StpFsbufLock, so the host takes it by handle with "sl".
//
// Holds are counted per handle within this process, the save's own among them: every take that
// answered 0 is matched by one release, and only the first locks and the last unlocks the byte. A
// save run while the host holds the lock on its handle thus runs under the host's hold: on Windows
// a second lock by the same handle would be refused, and on POSIX the save's unlock would end the
// host's hold.
#pragma once

#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "stasis32v45.h"

namespace stasis::maint {

// Takes the save lock of the file `handle` for the host, or counts one more hold when this process
// already holds it on that handle. 0; -7 when another handle holds it; -16 when the system refuses
// the lock for another cause, or when too many handles hold it at once.
std::int32_t holdSaveLock(std::uint32_t handle);
// Ends one hold; the last unlocks the byte. 0; -16 when the handle holds no lock through "sl" or
// the system refuses the unlock.
std::int32_t releaseSaveLock(std::uint32_t handle);
// Forgets every hold without unlocking (the module's state at load, for tests).
void forgetSaveLockHolds();

// The save lock for one save: one more hold on the save's handle, so that a save run while the
// host holds the lock runs under the host's hold. A memory-only Fsbuf (no file) takes nothing.
class SaveLock {
public:
    explicit SaveLock(const StasisFsbuf *fsbuf) : handle_(fsbuf::fileOf(fsbuf)) {}
    ~SaveLock() {
        if (taken_) static_cast<void>(releaseSaveLock(handle_));
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

    // 0, or the lock's status (-7 when another handle holds it).
    std::int32_t take() {
        if (handle_ == 0) return STASIS_OK;
        const std::int32_t status = holdSaveLock(handle_);
        taken_ = status == STASIS_OK;
        return status;
    }

private:
    std::uint32_t handle_;
    bool taken_ = false;
};

}  // namespace stasis::maint
