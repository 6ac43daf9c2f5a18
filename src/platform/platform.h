// The library's only view of the operating system. Two backends implement it: platform_posix.cpp
// and platform_win32.cpp. File operations go through a table of function pointers so that tests
// can wrap them (the fault injector of tests/support).
#pragma once

#include <cstddef>
#include <cstdint>

namespace stasis::platform {

// A file handle as the host passes it: a POSIX descriptor or a Win32 HANDLE, 32 bits wide.
// 0 means "no file".
using FileHandle = std::uint32_t;

enum class SeekFrom { start, current, end };

// The file operations, each at the handle's own file pointer. Results have the shape of the Win32
// calls, so that backend passes them on unchanged: transfers return the bytes moved or -1; the
// others true on success.
// On failure the operation leaves the system's error code for lastError().
struct FileOps {
    // Moves the file pointer; returns the new position, or -1.
    std::int64_t (*seek)(FileHandle h, std::int64_t offset, SeekFrom from);
    std::int32_t (*read)(FileHandle h, void *buffer, std::uint32_t count);
    std::int32_t (*write)(FileHandle h, const void *buffer, std::uint32_t count);
    // The file's size in bytes, or -1.
    std::int64_t (*size)(FileHandle h);
    // Cuts or extends the file at the current file pointer.
    bool (*setEndOfFile)(FileHandle h);
    // Forces written data to the disk.
    bool (*flush)(FileHandle h);
    // Locks or unlocks `length` bytes from `offset` without waiting. Locks are held per handle:
    // two handles of one file exclude each other even within one process. A length of 0 is
    // refused. Do not rely on locking a range twice through one handle, or on unlocking a range
    // that is not locked: Windows refuses both, POSIX allows both. The offset may lie beyond the
    // positions of data (past 4 GiB): the library's own save lock does, so that it never covers a
    // byte that anybody reads or writes (a Windows lock blocks other handles' reads).
    bool (*lock)(FileHandle h, std::uint64_t offset, std::uint32_t length);
    bool (*unlock)(FileHandle h, std::uint64_t offset, std::uint32_t length);
    // The system error code of the last failed operation (errno or GetLastError()).
    std::uint32_t (*lastError)();
};

// Whether `errorCode`, the last error of a failed lock, says that another handle holds the range
// (EAGAIN or EACCES; ERROR_LOCK_VIOLATION or ERROR_SHARING_VIOLATION): a refusal worth trying
// again, unlike a bad handle or an invalid range.
bool lockHeldElsewhere(std::uint32_t errorCode);

// The operations in force. Tests wrap them (tests/support/fault_injection.h).
const FileOps &files();
// The backend's own operations, never wrapped.
const FileOps &systemFiles();
// Installs `ops` as the operations in force (nullptr restores the system's).
void setFiles(const FileOps *ops);

// Zero-filled memory whose address fits in 32 bits, for blocks the library links from 32-bit
// fields of host records. The handle is what the record keeps to free the block.
struct Chunk {
    std::uint32_t handle;  // 0 when the allocation failed
    void *address;         // nullptr when the allocation failed
};
Chunk chunkAllocate(std::uint32_t bytes);
// `touched`: how many bytes from the chunk's start may have been written since it was allocated;
// the rest are still zero, and a reuse clears only the touched ones. All of them by default.
void chunkFree(std::uint32_t handle, std::uint32_t touched = UINT32_MAX);
// Address of an allocated chunk from its handle.
void *chunkAddress(std::uint32_t handle);
// Chunks allocated and not yet freed (LeakSanitizer does not see this memory).
std::int64_t liveChunkCount();
// Freed chunks are kept for reuse, as a heap keeps freed blocks, up to a bound (see memory.cpp);
// this hands every kept chunk back to the system.
void releaseCachedChunks();
std::int64_t cachedChunkCount();

// Heap blocks for the library's buffers, freed before the call that took them returns.
void *heapAllocate(std::size_t bytes);
void *heapAllocateZeroed(std::size_t bytes);
void *heapReallocate(void *block, std::size_t bytes);
void heapFree(void *block);
std::int64_t liveHeapBlockCount();

// Makes heapAllocate, heapAllocateZeroed, heapReallocate and chunkAllocate fail from the
// `n`-th call on (n counted from 1 across all four, starting with this call; 0 turns it off).
// Tests use it to reach the paths that run out of memory.
void failAllocationsFrom(std::uint64_t n);

// One line of debug output. The line goes to the capture sink when one is set; otherwise to the
// system's debug output (OutputDebugStringA on Windows; stderr on POSIX when STASIS_DEBUG is set).
void debugOutput(const char *line);
using DebugSink = void (*)(void *context, const char *line);
void setDebugSink(DebugSink sink, void *context);

// The address of the host's InitUPrimIF in the module `hostModule`, or nullptr. On POSIX any
// non-zero handle means the process's global symbol scope.
void *findHostEntry(std::uintptr_t hostModule);

}  // namespace stasis::platform
