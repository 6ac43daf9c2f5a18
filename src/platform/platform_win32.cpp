// The Win32 backend: files on HANDLEs, chunk memory from GlobalAlloc, debug output through
// OutputDebugStringA, the host's entry from the host module's export table.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/backend.h"
#include "platform/platform.h"

namespace stasis::platform {

namespace {

// GetLastError() as it was when a file operation last failed, saved at once because the
// caller's next system call (even an allocation) may overwrite it. Per thread, like the
// system's own value.
thread_local std::uint32_t savedError = 0;

HANDLE handleOf(FileHandle h) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)); }

template <typename Result>
Result failWithLastError(Result failure) {
    savedError = static_cast<std::uint32_t>(::GetLastError());
    return failure;
}

// A transfer moves at most INT32_MAX bytes so that its count fits the int32 result.
DWORD transferLimit(std::uint32_t count) { return std::min<DWORD>(count, INT32_MAX); }

std::int64_t win32Seek(FileHandle h, std::int64_t offset, SeekFrom from) {
    DWORD method = FILE_BEGIN;
    if (from == SeekFrom::current) method = FILE_CURRENT;
    if (from == SeekFrom::end) method = FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handleOf(h), distance, &position, method)) {
        return failWithLastError<std::int64_t>(-1);
    }
    return position.QuadPart;
}

std::int32_t win32Read(FileHandle h, void *buffer, std::uint32_t count) {
    DWORD moved = 0;
    if (!::ReadFile(handleOf(h), buffer, transferLimit(count), &moved, nullptr)) {
        return failWithLastError<std::int32_t>(-1);
    }
    return static_cast<std::int32_t>(moved);
}

std::int32_t win32Write(FileHandle h, const void *buffer, std::uint32_t count) {
    DWORD moved = 0;
    if (!::WriteFile(handleOf(h), buffer, transferLimit(count), &moved, nullptr)) {
        return failWithLastError<std::int32_t>(-1);
    }
    return static_cast<std::int32_t>(moved);
}

std::int64_t win32Size(FileHandle h) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(h), &size)) return failWithLastError<std::int64_t>(-1);
    return size.QuadPart;
}

bool win32SetEndOfFile(FileHandle h) {
    if (!::SetEndOfFile(handleOf(h))) return failWithLastError(false);
    return true;
}

bool win32Flush(FileHandle h) {
    if (!::FlushFileBuffers(handleOf(h))) return failWithLastError(false);
    return true;
}

// LockFile never waits. A length of 0 is refused, as the POSIX backend must refuse it.
bool win32Lock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (length == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return failWithLastError(false);
    }
    if (!::LockFile(handleOf(h), static_cast<DWORD>(offset), static_cast<DWORD>(offset >> 32), length, 0)) return failWithLastError(false);
    return true;
}

bool win32Unlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (length == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return failWithLastError(false);
    }
    if (!::UnlockFile(handleOf(h), static_cast<DWORD>(offset), static_cast<DWORD>(offset >> 32), length, 0)) return failWithLastError(false);
    return true;
}

std::uint32_t win32LastError() { return savedError; }

constexpr FileOps win32Files{win32Seek,  win32Read, win32Write,  win32Size,     win32SetEndOfFile,
                             win32Flush, win32Lock, win32Unlock, win32LastError};

}  // namespace

const FileOps &systemFiles() { return win32Files; }

namespace backend {

// With GMEM_FIXED the HGLOBAL is the block's address. On the 32-bit target it always fits the
// 32-bit handle; a 64-bit build refuses a block placed above 4 GiB rather than truncate it.
Chunk mapChunk(std::uint32_t bytes) {
    // GlobalAlloc of 0 bytes need not give a usable block; every chunk gets at least one byte.
    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, std::max<SIZE_T>(bytes, 1));
    if (block == nullptr) return {0, nullptr};
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    if (address > UINT32_MAX) {
        ::GlobalFree(block);
        return {0, nullptr};
    }
    return {static_cast<std::uint32_t>(address), block};
}

void unmapChunk(std::uint32_t handle) {
    ::GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(handle)));
}

std::uint32_t chunkBytes(std::uint32_t handle) {
    return static_cast<std::uint32_t>(
        ::GlobalSize(reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(handle))));
}

void writeSystemDebugLine(const char *line) { ::OutputDebugStringA(line); }

}  // namespace backend

bool lockHeldElsewhere(std::uint32_t errorCode) {
    return errorCode == ERROR_LOCK_VIOLATION || errorCode == ERROR_SHARING_VIOLATION;
}

void *chunkAddress(std::uint32_t handle) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle));
}

void *findHostEntry(std::uintptr_t hostModule) {
    if (hostModule == 0) return nullptr;
    // The host exports its stdcall entry under the decorated name.
    const FARPROC entry =
        ::GetProcAddress(reinterpret_cast<HMODULE>(hostModule), "InitUPrimIF@4");
    // A function address handed on as a plain pointer; the caller casts it back to its type.
    void *address = nullptr;
    static_assert(sizeof(address) == sizeof(entry));
    std::memcpy(&address, &entry, sizeof(address));
    return address;
}

}  // namespace stasis::platform
