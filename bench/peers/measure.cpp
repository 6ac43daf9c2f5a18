/*
 * Counts what a workload costs: ioNow samples the byte totals of /proc/self/io and a flush
 * counter, which the fsync, fdatasync, msync and sync_file_range definitions below raise before
 * passing each call on to the next definition the dynamic linker finds.
 */
#include "measure.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peers {

namespace {

// Atomic so that hooks called from several threads at once lose no count.
std::atomic<std::uint64_t> flushCalls{0};

template <typename Function>
Function next(const char *name) {
    // RTLD_NEXT skips this program's own definition and finds the next one in load order; without
    // it the hook would call itself. A missing symbol aborts, since the hook has nothing to
    // forward to.
    void *found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "peers: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

}  // namespace

IoCounts ioNow() {
    IoCounts counts;
    counts.flushes = flushCalls.load();
    std::FILE *io = std::fopen("/proc/self/io", "r");
    // Without the file, the byte counts stay 0 while flushes is still filled.
    if (io == nullptr) return counts;
    char name[64];
    unsigned long long value = 0;
    while (std::fscanf(io, "%63[^:]: %llu\n", name, &value) == 2) {
        if (std::strcmp(name, "rchar") == 0) counts.readBytes = value;
        if (std::strcmp(name, "wchar") == 0) counts.writeBytes = value;
    }
    std::fclose(io);
    return counts;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void require(bool ok, const std::string &what) {
    if (ok) return;
    std::fprintf(stderr, "peers: %s failed (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::uint64_t fileBytes(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace peers

// The counted flush calls: each counts, then calls the C library's own.
extern "C" int fsync(int fd) {
    // Resolved once, on the first call, by a thread-safe static initialiser.
    static const auto real = peers::next<int (*)(int)>("fsync");
    ++peers::flushCalls;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = peers::next<int (*)(int)>("fdatasync");
    ++peers::flushCalls;
    return real(fd);
}

extern "C" int msync(void *address, size_t length, int flags) {
    static const auto real = peers::next<int (*)(void *, size_t, int)>("msync");
    // Only synchronous msync calls count as flushes.
    if ((flags & MS_SYNC) != 0) ++peers::flushCalls;
    return real(address, length, flags);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    static const auto real = peers::next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    ++peers::flushCalls;
    return real(fd, offset, count, flags);
}
