/*
 * Maps a whole regular file read-only into memory. MappedFile keeps the address and size until its
 * destructor unmaps them. When open() fails, it leaves a message in error_ and closes the
 * descriptor.
 */
#include "file_view.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wording.h"

namespace stasis::tool {

MappedFile::~MappedFile() {
    if (address_ != nullptr && size_ != 0) munmap(address_, size_);
}

bool MappedFile::open(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + openFailure(path, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a regular file");
        ::close(fd);
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > SIZE_MAX) {
        error_ = path + " is too large to map on this platform";
        ::close(fd);
        return false;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // An empty file is not mapped, because mmap refuses a length of zero; address_ stays null, so
    // the destructor skips munmap. The descriptor is closed afterwards, since a mapping outlives
    // it.
    if (size_ != 0) {
        address_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address_ == MAP_FAILED) {
            address_ = nullptr;
            error_ = "cannot map " + path + ": " + std::strerror(errno);
            size_ = 0;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace stasis::tool
