// The POSIX backend: files on descriptors, chunk memory from mmap, debug output on stderr, the
// host's entry from the process's global symbol scope.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/backend.h"
#include "platform/file_identity.h"
#include "platform/platform.h"

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: files may pass 2 GiB");

namespace stasis::platform {

namespace {

// errno as it was when a file operation last failed. Saved at once, because anything the caller
// does before asking (even a malloc) may change errno. Per thread, as errno itself is.
thread_local std::uint32_t savedError = 0;

int descriptor(FileHandle h) { return static_cast<int>(h); }

template <typename Result>
Result failWithErrno(Result failure) {
    savedError = static_cast<std::uint32_t>(errno);
    return failure;
}

// A transfer moves at most INT32_MAX bytes so that its count fits the int32 result.
std::size_t transferLimit(std::uint32_t count) {
    return std::min<std::uint32_t>(count, INT32_MAX);
}

std::int64_t posixSeek(FileHandle h, std::int64_t offset, SeekFrom from) {
    int whence = SEEK_SET;
    if (from == SeekFrom::current) whence = SEEK_CUR;
    if (from == SeekFrom::end) whence = SEEK_END;
    const off_t position = ::lseek(descriptor(h), static_cast<off_t>(offset), whence);
    if (position < 0) return failWithErrno<std::int64_t>(-1);
    return position;
}

// One system call per transfer: a short count goes back to the caller as it is, like ReadFile
// and WriteFile do. Only an interrupted call that moved nothing is repeated.
std::int32_t posixRead(FileHandle h, void *buffer, std::uint32_t count) {
    ssize_t moved = 0;
    do {
        moved = ::read(descriptor(h), buffer, transferLimit(count));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) return failWithErrno<std::int32_t>(-1);
    return static_cast<std::int32_t>(moved);
}

std::int32_t posixWrite(FileHandle h, const void *buffer, std::uint32_t count) {
    ssize_t moved = 0;
    do {
        moved = ::write(descriptor(h), buffer, transferLimit(count));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) return failWithErrno<std::int32_t>(-1);
    return static_cast<std::int32_t>(moved);
}

std::int64_t posixSize(FileHandle h) {
    struct stat status {};
    if (::fstat(descriptor(h), &status) != 0) return failWithErrno<std::int64_t>(-1);
    return status.st_size;
}

bool posixSetEndOfFile(FileHandle h) {
    const off_t position = ::lseek(descriptor(h), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(descriptor(h), position) != 0) return failWithErrno(false);
    return true;
}

bool posixFlush(FileHandle h) {
    if (::fsync(descriptor(h)) != 0) return failWithErrno(false);
    return true;
}

// Open-file-description locks belong to the descriptor's open file, not to the process, so two
// open() calls of one file exclude each other as two Win32 handles do. They never wait.
// Differences from LockFile that callers must not rely on: locking a range twice through one
// handle succeeds here, and unlocking a range that is not locked succeeds too. A length of 0
// would mean "to the end of the file" to fcntl, so it is refused instead.
bool setByteLock(FileHandle h, short type, std::uint64_t offset, std::uint32_t length) {
    if (length == 0) {
        errno = EINVAL;
        return failWithErrno(false);
    }
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    range.l_pid = 0;  // required by F_OFD_SETLK
    if (::fcntl(descriptor(h), F_OFD_SETLK, &range) != 0) return failWithErrno(false);
    return true;
}

bool posixLock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    return setByteLock(h, F_WRLCK, offset, length);
}

bool posixUnlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    return setByteLock(h, F_UNLCK, offset, length);
}

std::uint32_t posixLastError() { return savedError; }

constexpr FileOps posixFiles{posixSeek,  posixRead,  posixWrite,   posixSize,     posixSetEndOfFile,
                             posixFlush, posixLock,  posixUnlock,  posixLastError};

// A chunk's mapping starts with this header, which keeps the mapping's length for munmap. Its
// size keeps the address handed out 16-byte aligned.
struct alignas(16) ChunkHeader {
    std::size_t mappedBytes;
};

void *mapBelow4GiB(std::size_t bytes) {
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if UINTPTR_MAX == UINT32_MAX
    // Every address of a 32-bit process fits.
    void *mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
#elif defined(MAP_32BIT)
    // x86-64: the kernel places the mapping in the first 2 GiB.
    void *mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags | MAP_32BIT, -1, 0);
#else
    // Other 64-bit systems: a hint low in the address space, checked below.
    void *mapping = ::mmap(reinterpret_cast<void *>(std::uintptr_t{1} << 28), bytes,
                           PROT_READ | PROT_WRITE, flags, -1, 0);
#endif
    if (mapping == MAP_FAILED) return nullptr;
    const auto end = reinterpret_cast<std::uintptr_t>(mapping) + bytes;
    if (end - 1 > UINT32_MAX) {
        ::munmap(mapping, bytes);
        return nullptr;
    }
    return mapping;
}

}  // namespace

const FileOps &systemFiles() { return posixFiles; }

namespace backend {

Chunk mapChunk(std::uint32_t bytes) {
    // Computed in 64 bits: on a 32-bit system the header could carry bytes + header past SIZE_MAX.
    const std::uint64_t total = std::uint64_t{bytes} + sizeof(ChunkHeader);
    if (total > SIZE_MAX) return {0, nullptr};
    const auto mappedBytes = static_cast<std::size_t>(total);
    void *mapping = mapBelow4GiB(mappedBytes);
    if (mapping == nullptr) return {0, nullptr};
    // Anonymous mappings are zero-filled already.
    auto *header = new (mapping) ChunkHeader{mappedBytes};
    void *address = header + 1;
    return {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)), address};
}

void unmapChunk(std::uint32_t handle) {
    auto *header = static_cast<ChunkHeader *>(chunkAddress(handle)) - 1;
    ::munmap(header, header->mappedBytes);
}

std::uint32_t chunkBytes(std::uint32_t handle) {
    const auto *header = static_cast<const ChunkHeader *>(chunkAddress(handle)) - 1;
    return static_cast<std::uint32_t>(header->mappedBytes - sizeof(ChunkHeader));
}

// The line goes out as it was formatted, as OutputDebugStringA passes it on: the dump lines end
// with their own line feed, and a second one would put a blank line after each.
void writeSystemDebugLine(const char *line) {
    if (std::getenv("STASIS_DEBUG") == nullptr) return;
    std::fputs(line, stderr);
}

}  // namespace backend

std::optional<FileIdentity> fileIdentity(FileHandle h) {
    struct stat status {};
    if (::fstat(descriptor(h), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool lockHeldElsewhere(std::uint32_t errorCode) {
    const auto error = static_cast<int>(errorCode);
    return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

void *chunkAddress(std::uint32_t handle) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle));
}

void *findHostEntry(std::uintptr_t hostModule) {
    if (hostModule == 0) return nullptr;
    return ::dlsym(RTLD_DEFAULT, "InitUPrimIF");
}

}  // namespace stasis::platform
