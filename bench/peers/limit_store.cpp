// The disk limit: what the file system takes for the same bytes without any store around them.
// Create writes this library's file size in 64 KiB blocks, split into as many runs as the
// library's create flushed, each run followed by an fdatasync. Compact copies the live bytes (the
// library's compacted size) into a new file with copy_file_range, then flushes as often as the
// library's compact did.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "workload.h"

namespace peers {

namespace {

constexpr std::uint64_t kBlockBytes = 64 * 1024;

// Writes `bytes` bytes to `fd` in 64 KiB blocks, in `runs` runs each followed by a flush.
void writeInRuns(int fd, std::uint64_t bytes, std::uint64_t runs) {
    std::vector<std::uint8_t> block(kBlockBytes, 0x5a);
    runs = std::max<std::uint64_t>(runs, 1);
    std::uint64_t written = 0;
    for (std::uint64_t run = 1; run <= runs; ++run) {
        const std::uint64_t until = bytes * run / runs;
        while (written < until) {
            const auto count = static_cast<std::size_t>(std::min(kBlockBytes, until - written));
            require(::write(fd, block.data(), count) == static_cast<ssize_t>(count), "limit write");
            written += count;
        }
        require(::fdatasync(fd) == 0, "limit fdatasync");
    }
}

}  // namespace

StoreResult runLimit(const Workload &, const std::string &dir, const LimitShape &shape) {
    StoreResult result;
    const std::string path = dir + "/limit.db";
    const std::string copy = dir + "/limit-copy.db";
    int fd = -1;
    result.create = measure([&] {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        require(fd >= 0, "limit open");
        writeInRuns(fd, shape.createdBytes, shape.createFlushes);
    });
    result.bytesBeforeCompact = fileBytes(path);
    result.compact = measure([&] {
        const int target = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        require(target >= 0, "limit open copy");
        loff_t from = 0;
        std::uint64_t left = std::min(shape.liveBytes, shape.createdBytes);
        while (left > 0) {
            const ssize_t moved = ::copy_file_range(fd, &from, target, nullptr, left, 0);
            require(moved > 0, "copy_file_range");
            left -= static_cast<std::uint64_t>(moved);
        }
        for (std::uint64_t i = 0; i < std::max<std::uint64_t>(shape.compactFlushes, 1); ++i)
            require(::fdatasync(target) == 0, "limit fdatasync");
        ::close(target);
    });
    ::close(fd);
    result.bytesAfterCompact = fileBytes(copy);
    std::remove(path.c_str());
    std::remove(copy.c_str());
    return result;
}

}  // namespace peers
