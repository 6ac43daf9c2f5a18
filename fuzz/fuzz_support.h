// What the fuzz targets share: stopping with a message that names the target, and the database
// files they damage between runs.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A broken expectation: libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
}

// Opens (creating, emptied) the file at `path` on a descriptor above 2: descriptor 0 means "no
// file" to the library.
inline int openAbove2(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot open a file");
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

// The whole content of the open file `fd`.
inline std::vector<std::uint8_t> contentOf(int fd) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fail("pread");
    return bytes;
}

// Makes `size` bytes from `bytes` the whole content of the open file `fd`.
inline void replaceContent(int fd, const std::uint8_t *bytes, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) fail("ftruncate");
    if (size != 0 && ::pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size)) fail("pwrite");
}

}  // namespace fuzz
