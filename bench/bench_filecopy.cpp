// StpFileCopy and StpCopyStreamOffset against a plain loop of 64 KiB read()/write() calls doing
// the same work on the same files, in one run. The library's copies should cost no more than the
// plain loop (ratio plain/library of 0.95 or more): the per-call buffer and the platform layer's
// indirection are all they add.
//
// The files live in a fresh folder under /tmp: a 256 MiB source and a target that is written
// over in place (never truncated), as both the library and the plain loop leave it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "stasis32v45.h"

namespace {

constexpr std::uint32_t kFileBytes = 256u << 20;
constexpr std::uint32_t kChunk = 65536;
constexpr int kRounds = 9;
constexpr int kCopiesPerRound = 3;

class BenchFiles {
public:
    BenchFiles() {
        std::string pattern = "/tmp/stasis-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        source_ = open("source.bin");
        target_ = open("target.bin");
        std::vector<unsigned char> chunk(kChunk);
        for (std::uint32_t written = 0; written < kFileBytes; written += kChunk) {
            for (std::uint32_t i = 0; i < kChunk; ++i) {
                chunk[i] = static_cast<unsigned char>((written / kChunk + i) * 131u);
            }
            if (::write(source_, chunk.data(), kChunk) != kChunk) {
                throw std::runtime_error("cannot write the source file");
            }
        }
        // The first copy allocates the target's blocks; every measured copy then writes over them.
        if (StpFileCopy(source(), target()) != STASIS_OK) {
            throw std::runtime_error("cannot prepare the target file");
        }
    }
    ~BenchFiles() {
        ::close(source_);
        ::close(target_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    BenchFiles(const BenchFiles &) = delete;
    BenchFiles &operator=(const BenchFiles &) = delete;

    std::uint32_t source() const { return static_cast<std::uint32_t>(source_); }
    std::uint32_t target() const { return static_cast<std::uint32_t>(target_); }

private:
    int open(const char *name) const {
        const int fd = ::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 3) throw std::runtime_error("cannot open a benchmark file");
        return fd;
    }

    std::filesystem::path dir_;
    int source_ = -1;
    int target_ = -1;
};

// What the library's copies do, written as plainly as possible: one read() and one write() per
// 64 KiB chunk from the given offsets. False when a transfer came up short.
bool plainCopy(int source, int target, off_t sourceOffset, off_t targetOffset,
               std::uint32_t count) {
    std::vector<unsigned char> buffer(kChunk);
    if (::lseek(source, sourceOffset, SEEK_SET) != sourceOffset) return false;
    if (::lseek(target, targetOffset, SEEK_SET) != targetOffset) return false;
    while (count > 0) {
        const std::uint32_t chunk = std::min(count, kChunk);
        if (::read(source, buffer.data(), chunk) != static_cast<ssize_t>(chunk)) return false;
        if (::write(target, buffer.data(), chunk) != static_cast<ssize_t>(chunk)) return false;
        count -= chunk;
    }
    return true;
}

void runCopies(benchmark::State &state, bool (*copyOnce)(const BenchFiles &),
               const BenchFiles &files) {
    for (auto _ : state) {
        if (!copyOnce(files)) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

bool plainWholeFile(const BenchFiles &f) {
    const off_t length = ::lseek(static_cast<int>(f.source()), 0, SEEK_END);
    return length == kFileBytes && plainCopy(static_cast<int>(f.source()),
                                             static_cast<int>(f.target()), 0, 0, kFileBytes);
}
bool libraryWholeFile(const BenchFiles &f) { return StpFileCopy(f.source(), f.target()) == 0; }
bool plainRange(const BenchFiles &f) {
    return plainCopy(static_cast<int>(f.source()), static_cast<int>(f.target()), 0, 0,
                     kFileBytes);
}
bool libraryRange(const BenchFiles &f) {
    return StpCopyStreamOffset(f.source(), f.target(), 0, 0, kFileBytes) == 0;
}

// Prints the ratio of the plain loop's median time to the library's.
void printRatio(const MedianReporter &reporter, const char *plain, const char *library) {
    const double p = reporter.medianSeconds(plain);
    const double l = reporter.medianSeconds(library);
    if (p <= 0 || l <= 0) return;
    const double ratio = p / l;
    std::printf("%-22s plain %8.1f ms  library %8.1f ms  ratio plain/library %.3f %s\n", library,
                p * 1e3, l * 1e3, ratio,
                ratio >= 0.95 ? "(target 0.95 met)" : "(below the 0.95 target)");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const BenchFiles files;

    const auto add = [&files](const char *name, bool (*copyOnce)(const BenchFiles &)) {
        benchmark::RegisterBenchmark(name, runCopies, copyOnce, std::cref(files))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(kCopiesPerRound);
    };
    // The plain loop and the library take turns, round by round, so that a slow spell of the
    // machine (page-cache write-back, other work) falls on both alike.
    for (int round = 0; round < kRounds; ++round) {
        add("PlainWholeFileCopy", plainWholeFile);
        add("StpFileCopy", libraryWholeFile);
        add("PlainRangeCopy", plainRange);
        add("StpCopyStreamOffset", libraryRange);
    }

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n256 MiB copies, median of %d rounds of %d copies each:\n", kRounds,
                kCopiesPerRound);
    printRatio(reporter, "PlainWholeFileCopy", "StpFileCopy");
    printRatio(reporter, "PlainRangeCopy", "StpCopyStreamOffset");
    benchmark::Shutdown();
    return 0;
}
