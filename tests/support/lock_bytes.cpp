/*
 * Takes or releases a write lock on a byte range of an open file with the system's own calls, and
 * answers with the library's status codes.
 */
#include "lock_bytes.h"

#include "stasis32v45.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>

#include <cerrno>
#endif

namespace stasis::test {

std::int32_t lockRegion(std::uint32_t handle, std::uint64_t offset, std::uint32_t length, std::uint32_t lock) {
    // A zero handle is answered with success, and nothing is locked.
    if (handle == 0) return STASIS_OK;
#if defined(_WIN32)
    HANDLE file = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    const auto low = static_cast<DWORD>(offset);
    // The 64-bit offset is split into two DWORD halves: offset 2^32 + 35 gives high 1 and low 35.
    const auto high = static_cast<DWORD>(offset >> 32);
    if (lock != 0 ? ::LockFile(file, low, high, length, 0) : ::UnlockFile(file, low, high, length, 0))
        return STASIS_OK;
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
#else
    struct flock range {};
    range.l_type = lock != 0 ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    // A zero length is refused here, because for fcntl a length of 0 means from the start to the
    // end of the file and beyond.
    if (length != 0 && ::fcntl(static_cast<int>(handle), F_OFD_SETLK, &range) == 0) return STASIS_OK;
    const bool held = errno == EAGAIN || errno == EACCES;
#endif
    // Only a lock that failed because another holder has the range is a lock error; a failed
    // unlock, or any other failure, is a bad argument.
    return lock != 0 && held ? STASIS_E_LOCK : STASIS_E_BAD_ARGUMENT;
}

}  // namespace stasis::test
