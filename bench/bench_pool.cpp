// The shared pool with 100,000 objects:
//
//   Adds and searches per second, in one process and with 4 processes sharing the file (each
//   process opens the file itself and retries an add refused with -7).
//   Disk bytes and read calls per search, counted through the platform layer's file operations.
//   Target: one region (1024 bytes) and one 22-byte record per found key, plus the super-region.
//   Region adjustment of pools of 12,500 to 100,000 objects: time per live entry, which should
//   stay flat as the pool grows.
//
// Files live in $BENCH_POOL_DIR, else /dev/shm, else /tmp. An add flushes the file to the disk;
// in /dev/shm that costs nothing, so the figures show the library's own work; on a disk the flush
// dominates (see the last line, measured with fewer adds in /tmp or $TMPDIR).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace {

// 100,000 objects for the single-process runs; the four processes split them evenly.
constexpr std::uint32_t kObjects = 100'000;
constexpr int kProcesses = 4;
constexpr int kAdjustRounds = 9;
// Fewer adds on disk, because there each add's flush dominates.
constexpr std::uint32_t kDiskAdds = 2'000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// $BENCH_POOL_DIR is used as given without a check; otherwise /dev/shm when it is a directory,
// else /tmp.
std::string benchFolder() {
    if (const char *dir = std::getenv("BENCH_POOL_DIR")) return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

std::string diskFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr ? dir : "/tmp";
}

// The parent creates and truncates the file, while forked children pass false to open the same
// file as it stands. A descriptor below 3 is duplicated to the lowest free one from 3 up, so 0, 1
// and 2 are never used for the pool.
int openAbove2(const std::string &path, bool truncate) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) std::abort();
    if (fd >= 3) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

// Each step works on the low 56 bits and can be undone: a multiply by an odd constant mod 2^56, or
// an XOR with a right shift. Distinct ids below 2^56 therefore give distinct values, and the same
// id always gives the same key, in any process.
refhost::PoolKey keyOf(std::uint64_t id) {
    constexpr std::uint64_t mask = (std::uint64_t{1} << 56) - 1;
    std::uint64_t x = (id * 0x9E3779B97F4A7Bull) & mask;
    x ^= x >> 29;
    x = (x * 0xBF58476D1CE4E5ull) & mask;
    x ^= x >> 31;
    refhost::PoolKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(x >> (8 * i));
    return key;
}

// Read calls and bytes through the platform layer.
std::atomic<std::uint64_t> readCalls{0}, readBytes{0};
const stasis::platform::FileOps *systemOps = nullptr;
// Forwards to the system read, then counts the call and any positive byte count. Relaxed ordering
// is enough because only the totals are read, after the work ends.
std::int32_t countingRead(stasis::platform::FileHandle h, void *buffer, std::uint32_t count) {
    const std::int32_t read = systemOps->read(h, buffer, count);
    readCalls.fetch_add(1, std::memory_order_relaxed);
    if (read > 0) readBytes.fetch_add(static_cast<std::uint64_t>(read), std::memory_order_relaxed);
    return read;
}
// A copy of the system operations with only read replaced, filled in by main before any use.
stasis::platform::FileOps countingOps;

// Adds keys [first, first + count) through `user`, retrying -7; returns the refusals met.
std::uint64_t addKeys(refhost::PoolHost &user, HostWord po, std::uint64_t first, std::uint64_t count) {
    std::uint64_t refusals = 0;
    auto *record = refhost::recordOf<StasisPoRecord>(po);
    for (std::uint64_t id = first; id < first + count; ++id) {
        *record = StasisPoRecord{};
        const refhost::PoolKey key = keyOf(id);
        std::copy(key.begin(), key.end(), record->image.key);
        const std::uint8_t value[8] = {static_cast<std::uint8_t>(id), 1, 2, 3, 4, 5, 6, 7};
        user.setValue(value, sizeof value);
        std::int32_t status;
        // A lock refusal is counted and retried after 20 µs. Any other nonzero status exits the
        // process, and in a forked child that shows up as a failed exit.
        while ((status = MuStAddPoq(user.descriptor(), po, user.database(), user.array(), 1)) == STASIS_E_LOCK) {
            ++refusals;
            ::usleep(20);
        }
        if (status != 0) {
            std::fprintf(stderr, "add of key %llu failed with %d\n", static_cast<unsigned long long>(id), status);
            std::exit(1);
        }
    }
    return refusals;
}

// Searches keys [first, first + count) with flags 1 and 2; returns the keys not found.
std::uint64_t searchKeys(refhost::PoolHost &user, HostWord po, std::uint64_t first, std::uint64_t count) {
    std::uint64_t missing = 0;
    auto *record = refhost::recordOf<StasisPoRecord>(po);
    for (std::uint64_t i = 0; i < count; ++i) {
        // 7919 is prime and divides neither 100,000 nor 25,000, so i × 7919 mod count visits each
        // offset exactly once. For example, with count = 25,000, i = 1 gives id first + 7919.
        const std::uint64_t id = first + (i * 7919) % count;  // not in the order of the adds
        *record = StasisPoRecord{};
        const refhost::PoolKey key = keyOf(id);
        std::copy(key.begin(), key.end(), record->image.key);
        missing += MuStSearchPoq(user.descriptor(), po, user.database(), user.array(),
                                 STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH) != 0;
    }
    return missing;
}

// Reads with pread straight from the descriptor, bypassing the platform layer, so these reads
// never add to the counters.
std::uint32_t superWord(int fd, std::uint32_t offset) {
    std::uint8_t bytes[4] = {};
    if (::pread(fd, bytes, 4, STASIS_POOL_SUPER_REGION_POS + offset) != 4) std::abort();
    return StasisLoadLE32(bytes);
}

struct Pool {
    refhost::RefHost &host;
    refhost::PoolClasses classes;
    std::string path;
    int fd;
    refhost::PoolHost user;
    HostWord po;

    // Members are initialized in declaration order: fd needs path, user needs fd, and po needs
    // user. The pool file therefore exists before create() runs.
    Pool(refhost::RefHost &h, const refhost::PoolClasses &c, std::string p)
        : host(h), classes(c), path(std::move(p)), fd(openAbove2(path, true)),
          user(host, classes, static_cast<std::uint32_t>(fd), 1, 65536), po(user.po(keyOf(0))) {
        if (user.create(refhost::PoolLayout{16, 1}) != 0) std::abort();
    }
    ~Pool() {
        ::close(fd);
        std::remove(path.c_str());
    }
};

// Runs `work(index)` in `processes` forked processes at once; returns the wall time.
template <typename Work>
double inProcesses(int processes, Work work) {
    std::fflush(stdout);  // the children must not print the parent's buffered lines again
    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (int index = 0; index < processes; ++index) {
        const pid_t child = ::fork();
        if (child < 0) std::abort();
        // The child leaves through _exit with the work's return value, so the parent's atexit
        // handlers and stdio buffers are not run again.
        if (child == 0) ::_exit(work(index));
        children.push_back(child);
    }
    bool ok = true;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Success requires every child to exit normally with 0. A failure is only reported, and
        // the wall time is still returned.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok) std::fprintf(stderr, "a process failed\n");
    return secondsSince(start);
}

void singleProcess(refhost::RefHost &host, const refhost::PoolClasses &classes) {
    Pool pool(host, classes, benchFolder() + "/bench-pool-1");
    auto start = Clock::now();
    addKeys(pool.user, pool.po, 0, kObjects);
    const double addSeconds = secondsSince(start);
    // The printed region count is the super-region word at offset 20 when it is nonzero, else the
    // word at 12. The adjustment count is the word at 16.
    std::printf("1 process: %u adds in %.2f s: %.0f adds/s; %u regions after %u adjustments\n", kObjects, addSeconds,
                kObjects / addSeconds, superWord(pool.fd, 20) != 0 ? superWord(pool.fd, 20) : superWord(pool.fd, 12),
                superWord(pool.fd, 16));

    readCalls = 0;
    readBytes = 0;
    // Counting covers only the searches, and setFiles(nullptr) ends it before the super-region is
    // read.
    stasis::platform::setFiles(&countingOps);
    start = Clock::now();
    const std::uint64_t missing = searchKeys(pool.user, pool.po, 0, kObjects);
    const double searchSeconds = secondsSince(start);
    stasis::platform::setFiles(nullptr);
    const std::uint32_t relocatedWords = superWord(pool.fd, 20);
    // The expected super-region size is 4 + 96 = 100 bytes, plus 32 + 4 bytes per word when the
    // word at 20 is nonzero. With that word at zero, the target per search is 100 + 1024 + 22 =
    // 1146 bytes.
    const std::uint32_t superBytes = 4 + (32 + 4 * 16) + (relocatedWords != 0 ? 32 + 4 * relocatedWords : 0);
    std::printf("1 process: %u searches (flags 1|2) in %.2f s: %.0f searches/s, %llu not found; "
                "%.1f read calls and %.0f bytes read per search (super-region %u, region 1024, record 22: %u)\n",
                kObjects, searchSeconds, kObjects / searchSeconds, static_cast<unsigned long long>(missing),
                static_cast<double>(readCalls) / kObjects, static_cast<double>(readBytes) / kObjects, superBytes,
                superBytes + 1024 + 22);
}

void fourProcesses(refhost::RefHost &host, const refhost::PoolClasses &classes) {
    Pool pool(host, classes, benchFolder() + "/bench-pool-4");
    // Each process gets 25,000 ids: process i adds ids [25,000·i, 25,000·i + 25,000).
    const std::uint64_t share = kObjects / kProcesses;
    const double addSeconds = inProcesses(kProcesses, [&](int index) {
        const int fd = openAbove2(pool.path, false);
        // Each child opens its own descriptor and uses id index + 2, so none of the four shares
        // the parent's id 1 or another child's.
        refhost::PoolHost user(host, classes, static_cast<std::uint32_t>(fd), static_cast<std::uint8_t>(index + 2), 65536);
        const std::uint64_t refusals = addKeys(user, user.po(keyOf(0)), share * std::uint64_t(index), share);
        std::printf("  process %d: %llu adds refused with -7 and retried\n", index,
                    static_cast<unsigned long long>(refusals));
        std::fflush(stdout);
        return 0;
    });
    std::printf("%d processes: %u adds in %.2f s: %.0f adds/s; %u adjustments\n", kProcesses, kObjects, addSeconds,
                kObjects / addSeconds, superWord(pool.fd, 16));
    const double searchSeconds = inProcesses(kProcesses, [&](int index) {
        const int fd = openAbove2(pool.path, false);
        refhost::PoolHost user(host, classes, static_cast<std::uint32_t>(fd), static_cast<std::uint8_t>(index + 2), 65536);
        // A child returns 1 if any of its keys is missing, which the parent reports as a failed
        // process.
        return searchKeys(user, user.po(keyOf(0)), share * std::uint64_t(index), share) == 0 ? 0 : 1;
    });
    std::printf("%d processes: %u searches in %.2f s: %.0f searches/s\n", kProcesses, kObjects, searchSeconds,
                kObjects / searchSeconds);
}

void adjustmentCurve(refhost::RefHost &host, const refhost::PoolClasses &classes) {
    std::printf("adjustment (median of %d, the pool restored before each):\n", kAdjustRounds);
    // Each size builds a fresh pool, truncated on open and removed by the destructor before the
    // next size.
    for (const std::uint32_t objects : {12'500u, 25'000u, 50'000u, 100'000u}) {
        Pool pool(host, classes, benchFolder() + "/bench-pool-adjust");
        addKeys(pool.user, pool.po, 0, objects);
        std::vector<std::uint8_t> snapshot(static_cast<std::size_t>(::lseek(pool.fd, 0, SEEK_END)));
        if (::pread(pool.fd, snapshot.data(), snapshot.size(), 0) != static_cast<ssize_t>(snapshot.size())) std::abort();
        const std::uint32_t regions = superWord(pool.fd, 20) != 0 ? superWord(pool.fd, 20) : superWord(pool.fd, 12);
        std::vector<double> times;
        std::uint64_t calls = 0;
        for (int round = 0; round < kAdjustRounds; ++round) {
            // Restores the file bytes taken just after the adds before each round, so all nine
            // adjustments start from the same pool.
            if (::ftruncate(pool.fd, 0) != 0 ||
                ::pwrite(pool.fd, snapshot.data(), snapshot.size(), 0) != static_cast<ssize_t>(snapshot.size()))
                std::abort();
            readCalls = 0;
            stasis::platform::setFiles(&countingOps);
            const auto start = Clock::now();
            const std::int32_t status = MuStAdjustRegions(pool.user.descriptor(), pool.user.database(), pool.user.array());
            times.push_back(secondsSince(start));
            stasis::platform::setFiles(nullptr);
            // Keeps the read-call count of the last round only.
            calls = readCalls;
            if (status != 0) std::fprintf(stderr, "adjustment failed with %d\n", status);
        }
        std::sort(times.begin(), times.end());
        // With 9 sorted times, index 4 is the median.
        const double median = times[times.size() / 2];
        // The "->" column prints twice the region count read before the rounds, not a count read
        // back after an adjustment.
        std::printf("  %6u entries, %4u -> %4u regions: %7.2f ms, %6.0f ns per entry, %llu read calls\n", objects,
                    regions, 2 * regions, median * 1e3, median * 1e9 / objects, static_cast<unsigned long long>(calls));
    }
}

void onDisk(refhost::RefHost &host, const refhost::PoolClasses &classes) {
    // A pool in $TMPDIR or /tmp, so each add's flush reaches the file system rather than /dev/shm.
    Pool pool(host, classes, diskFolder() + "/bench-pool-disk");
    const auto start = Clock::now();
    addKeys(pool.user, pool.po, 0, kDiskAdds);
    const double seconds = secondsSince(start);
    std::printf("on disk (%s): %u adds in %.2f s: %.0f adds/s (each add flushes the file)\n", diskFolder().c_str(),
                kDiskAdds, seconds, kDiskAdds / seconds);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    refhost::RefHost host{std::size_t{256} << 20};
    host.bind();
    refhost::installStandardSizeClasses();
    // The system operations are captured before any setFiles call, because countingRead forwards
    // to them.
    systemOps = &stasis::platform::systemFiles();
    countingOps = *systemOps;
    countingOps.read = countingRead;
    // main times everything itself with Clock and never calls RunSpecifiedBenchmarks. The steps
    // run in order, each with its own pool file.
    const refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    std::printf("pool files in %s\n", benchFolder().c_str());
    singleProcess(host, classes);
    fourProcesses(host, classes);
    adjustmentCurve(host, classes);
    onDisk(host, classes);
    benchmark::Shutdown();
    return 0;
}
