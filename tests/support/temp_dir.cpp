/*
 * Gives each test a private temporary folder, which is removed with everything in it when the
 * TempDir dies. It also gives plain file calls on raw handles, for touching files outside the
 * library: open, close, read or write at an absolute position, resize, and size. The Windows
 * reads, writes and resizes move the file pointer and then put it back. The POSIX ones use pread,
 * pwrite and ftruncate, which leave the pointer alone.
 */
#include "temp_dir.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace stasis::test {

namespace {

std::filesystem::path tempBase() {
    // When STASIS_TEST_TMPDIR is set it chooses the base folder; otherwise the system's temporary
    // folder is used.
    if (const char *base = std::getenv("STASIS_TEST_TMPDIR")) return base;
    return std::filesystem::temp_directory_path();
}

}  // namespace

// A new folder of a random name; create_directory reports whether it made the folder, so two
// tests never share one.
TempDir::TempDir() {
    std::random_device seed;
    // The generator is seeded from random_device, so separate test programs draw different names.
    std::mt19937_64 random(seed());
    const std::filesystem::path base = tempBase();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("stasis-test-" + std::to_string(random() % 1000000000000ull));
        std::error_code error;
        // The error_code form does not throw, so a failure of any kind just counts as one failed
        // attempt.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    // The constructor gets here only after 100 attempts have all failed.
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form does not throw; anything that cannot be removed is left behind.
    std::filesystem::remove_all(path_, ignored);
}

#if defined(_WIN32)

namespace {

HANDLE win32(Handle handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }

// Runs `transfer` at `position` and puts the file pointer back where it was.
template <typename Transfer>
std::int64_t atPosition(Handle handle, std::uint64_t position, Transfer transfer) {
    LARGE_INTEGER zero{}, saved{}, target{};
    // The current position is saved first; if that fails, nothing is transferred and the result is
    // -1.
    if (!::SetFilePointerEx(win32(handle), zero, &saved, FILE_CURRENT)) return -1;
    target.QuadPart = static_cast<LONGLONG>(position);
    std::int64_t result = -1;
    if (::SetFilePointerEx(win32(handle), target, nullptr, FILE_BEGIN)) result = transfer();
    ::SetFilePointerEx(win32(handle), saved, nullptr, FILE_BEGIN);
    return result;
}

}  // namespace

// Kernel handles are multiples of 4 well below 2^32 in practice (the system keeps them in a
// per-process table), which is what lets a 32-bit field carry them; a handle that would not fit
// is refused rather than cut.
Handle openFile(const std::string &path, bool create) {
    // All three share flags let the library and the test hold the same file open at once;
    // OPEN_ALWAYS keeps the content of a file that already exists.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    // Zero is refused as well as values above 32 bits, so a returned handle is never 0.
    if (value == 0 || value > 0xFFFFFFFFu) {
        ::CloseHandle(h);
        throw std::runtime_error("a handle that does not fit 32 bits for " + path);
    }
    return static_cast<Handle>(value);
}

void closeFile(Handle handle) { ::CloseHandle(win32(handle)); }

std::int64_t readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t position) {
    return atPosition(handle, position, [&]() -> std::int64_t {
        DWORD moved = 0;
        if (!::ReadFile(win32(handle), buffer, static_cast<DWORD>(count), &moved, nullptr)) return -1;
        // The byte count moved, which is 0 at the end of the file.
        return moved;
    });
}

std::int64_t writeAt(Handle handle, const void *buffer, std::size_t count, std::uint64_t position) {
    return atPosition(handle, position, [&]() -> std::int64_t {
        DWORD moved = 0;
        if (!::WriteFile(win32(handle), buffer, static_cast<DWORD>(count), &moved, nullptr)) return -1;
        return moved;
    });
}

bool resizeFile(Handle handle, std::uint64_t size) {
    // SetEndOfFile cuts or extends the file at the pointer, so the pointer goes to `size` first
    // and comes back afterwards.
    return atPosition(handle, size, [&]() -> std::int64_t {
               return ::SetEndOfFile(win32(handle)) ? 0 : -1;
           }) == 0;
}

std::int64_t fileSize(Handle handle) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(win32(handle), &size)) return -1;
    return size.QuadPart;
}

#else

namespace {
int descriptor(Handle handle) { return static_cast<int>(handle); }
}  // namespace

Handle openFile(const std::string &path, bool create) {
    // O_CREAT without O_TRUNC keeps an existing file's content; mode 0644 applies only to a file
    // created here.
    int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    // Descriptors 0 to 2 are the standard streams' numbers. A descriptor below 3 is duplicated to
    // the lowest free number at or above 3, and the original is closed.
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD, 3);
        ::close(fd);
        fd = moved;
    }
    return static_cast<Handle>(fd);
}

void closeFile(Handle handle) { ::close(descriptor(handle)); }

std::int64_t readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t position) {
    // Returns the bytes read, 0 at the end of the file, or -1 on error.
    return ::pread(descriptor(handle), buffer, count, static_cast<off_t>(position));
}

std::int64_t writeAt(Handle handle, const void *buffer, std::size_t count, std::uint64_t position) {
    return ::pwrite(descriptor(handle), buffer, count, static_cast<off_t>(position));
}

bool resizeFile(Handle handle, std::uint64_t size) {
    // ftruncate cuts the file or extends it with zero bytes.
    return ::ftruncate(descriptor(handle), static_cast<off_t>(size)) == 0;
}

std::int64_t fileSize(Handle handle) {
    struct stat status {};
    if (::fstat(descriptor(handle), &status) != 0) return -1;
    // The length in bytes, taken from the open descriptor rather than the path.
    return status.st_size;
}

#endif

}  // namespace stasis::test
