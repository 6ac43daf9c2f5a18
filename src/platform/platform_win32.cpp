// The Win32 backend: files on HANDLEs, chunk memory from GlobalAlloc (VirtualAlloc below 4 GiB
// on 64-bit Windows), debug output through OutputDebugStringA, the host's entry from the host
// module's export table.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/backend.h"
#include "platform/file_identity.h"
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

#if UINTPTR_MAX == UINT32_MAX

// With GMEM_FIXED the HGLOBAL is the block's address, and on the 32-bit target every address
// fits the 32-bit handle.
Chunk mapChunk(std::uint32_t bytes) {
    // GlobalAlloc of 0 bytes need not give a usable block; every chunk gets at least one byte.
    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, std::max<SIZE_T>(bytes, 1));
    if (block == nullptr) return {0, nullptr};
    return {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)), block};
}

void unmapChunk(std::uint32_t handle) {
    ::GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(handle)));
}

std::uint32_t chunkBytes(std::uint32_t handle) {
    return static_cast<std::uint32_t>(
        ::GlobalSize(reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(handle))));
}

#else

// 64-bit Windows hands out GlobalAlloc blocks wherever its heap lies, often above 4 GiB, where
// no 32-bit field can hold them. Chunks are mapped instead with VirtualAlloc in free ranges below
// 4 GiB that VirtualQuery finds, as the POSIX backend maps them with MAP_32BIT. A chunk's mapping
// starts with a header that keeps the mapping's length; its size keeps the address handed out
// 16-byte aligned.
struct alignas(16) ChunkHeader {
    std::size_t mappedBytes;
};

constexpr std::uintptr_t kAllocationGranularity = 0x10000;  // VirtualAlloc's, on every Windows
constexpr std::uintptr_t kLowest = 0x10000;                 // the first 64 KiB are never mapped
constexpr std::uintptr_t k4GiB = std::uintptr_t{1} << 32;

std::uintptr_t alignUp(std::uintptr_t v, std::uintptr_t a) { return (v + a - 1) & ~(a - 1); }

// Where the search for a free range starts: after the last chunk mapped, so that a run of
// chunks does not walk the same occupied ranges again and again.
std::uintptr_t searchFrom = kLowest;

void *mapFreeRangeFrom(std::uintptr_t from, std::size_t bytes) {
    std::uintptr_t at = from;
    while (at < k4GiB && bytes <= k4GiB - at) {
        MEMORY_BASIC_INFORMATION info{};
        if (::VirtualQuery(reinterpret_cast<void *>(at), &info, sizeof info) == 0) return nullptr;
        const std::uintptr_t regionEnd =
            reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        const std::uintptr_t start = alignUp(at, kAllocationGranularity);
        if (info.State == MEM_FREE && start < regionEnd && bytes <= regionEnd - start &&
            bytes <= k4GiB - start) {
            void *p = ::VirtualAlloc(reinterpret_cast<void *>(start), bytes,
                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (p != nullptr) {
                searchFrom = start + alignUp(bytes, kAllocationGranularity);
                return p;
            }
        }
        at = std::max(regionEnd, at + 1);
    }
    return nullptr;
}

Chunk mapChunk(std::uint32_t bytes) {
    const std::size_t mappedBytes = std::size_t{bytes} + sizeof(ChunkHeader);
    void *mapping = mapFreeRangeFrom(searchFrom, mappedBytes);
    if (mapping == nullptr && searchFrom != kLowest) mapping = mapFreeRangeFrom(kLowest, mappedBytes);
    if (mapping == nullptr) return {0, nullptr};
    // Committed pages come zero-filled.
    auto *header = new (mapping) ChunkHeader{mappedBytes};
    void *address = header + 1;
    return {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)), address};
}

void unmapChunk(std::uint32_t handle) {
    auto *header = static_cast<ChunkHeader *>(chunkAddress(handle)) - 1;
    ::VirtualFree(header, 0, MEM_RELEASE);
}

std::uint32_t chunkBytes(std::uint32_t handle) {
    const auto *header = static_cast<const ChunkHeader *>(chunkAddress(handle)) - 1;
    return static_cast<std::uint32_t>(header->mappedBytes - sizeof(ChunkHeader));
}

#endif

void writeSystemDebugLine(const char *line) { ::OutputDebugStringA(line); }

}  // namespace backend

std::optional<FileIdentity> fileIdentity(FileHandle h) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handleOf(h), &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

bool lockHeldElsewhere(std::uint32_t errorCode) {
    return errorCode == ERROR_LOCK_VIOLATION || errorCode == ERROR_SHARING_VIOLATION;
}

void *chunkAddress(std::uint32_t handle) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle));
}

void *findHostEntry(std::uintptr_t hostModule) {
    if (hostModule == 0) return nullptr;
    // The host exports its stdcall entry under the decorated name; x86-64 has one calling
    // convention and decorates nothing.
#if UINTPTR_MAX == UINT32_MAX
    constexpr const char *kEntryName = "InitUPrimIF@4";
#else
    constexpr const char *kEntryName = "InitUPrimIF";
#endif
    const FARPROC entry = ::GetProcAddress(reinterpret_cast<HMODULE>(hostModule), kEntryName);
    // A function address handed on as a plain pointer; the caller casts it back to its type.
    void *address = nullptr;
    static_assert(sizeof(address) == sizeof(entry));
    std::memcpy(&address, &entry, sizeof(address));
    return address;
}

}  // namespace stasis::platform
