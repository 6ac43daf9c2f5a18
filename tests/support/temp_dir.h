// A temporary folder for one test, removed with everything in it when the test ends, and the
// files in it opened as the host opens them: a POSIX descriptor or a Win32 HANDLE, 32 bits wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace stasis::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A file handle as the library takes it. Never 0, which means "no file" to the library: on POSIX
// the descriptor is at least 3.
using Handle = std::uint32_t;

// Opens (creating if asked) a file for reading and writing and returns its handle; throws when
// it cannot. On Windows the file is shared for reading, writing and deleting with other handles,
// as a database that several hosts open must be.
Handle openFile(const std::string &path, bool create = true);
void closeFile(Handle handle);

// Positioned transfers and resizing on a handle, for tests that build or damage a file beside
// the library. Like pread, pwrite and ftruncate they leave the handle's file pointer where it
// was. Each returns the bytes moved (or true), or -1 (false) when the system refused.
std::int64_t readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t position);
std::int64_t writeAt(Handle handle, const void *buffer, std::size_t count, std::uint64_t position);
bool resizeFile(Handle handle, std::uint64_t size);
// The file's size, or -1.
std::int64_t fileSize(Handle handle);

// A handle of its own on a file (see openFile), closed at the end of its scope.
class OpenFile {
public:
    explicit OpenFile(const std::string &path) : handle_(openFile(path)) {}
    ~OpenFile() { closeFile(handle_); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    Handle handle() const { return handle_; }

private:
    Handle handle_;
};

}  // namespace stasis::test
