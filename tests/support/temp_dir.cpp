#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace stasis::test {

TempDir::TempDir() {
    const char *base = std::getenv("STASIS_TEST_TMPDIR");
    std::string pattern =
        (std::filesystem::path(base ? base : "/tmp") / "stasis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int openFile(const std::string &path, bool create) {
    int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD, 3);
        ::close(fd);
        fd = moved;
    }
    return fd;
}

void closeFile(int fd) { ::close(fd); }

}  // namespace stasis::test
