// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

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

// Opens (creating if asked) a file for reading and writing and returns its descriptor, never one
// below 3: descriptor 0 means "no file" to the library.
int openFile(const std::string &path, bool create = true);
void closeFile(int fd);

// A descriptor of its own on a file (see openFile), closed at the end of its scope.
class OpenFile {
public:
    explicit OpenFile(const std::string &path) : fd_(openFile(path)) {}
    ~OpenFile() { closeFile(fd_); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    std::uint32_t handle() const { return static_cast<std::uint32_t>(fd_); }

private:
    int fd_;
};

}  // namespace stasis::test
