// Fsbuf throughput against plain loops doing the same work on the same file, in the same run:
//
//   Stream: 64 MiB in 4 KiB blocks through a 64 KiB Fsbuf (StpFsbufPutBytes, then
//           StpFsbufGetBytes) against a write()/read() loop of the same blocks. Target >= 0.9.
//   Bytes:  byte at a time through StpFsbufPutByte/StpFsbufGetByte against an inlined loop that
//           appends into a 64 KiB array and writes it when full (and reads it back the same way).
//           Target >= 0.5.
//
// The ratio is plain time / Fsbuf time, so 1.0 means as fast as the plain loop. The file lives in
// /tmp, never in the repository.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace {

// The Fsbuf's buffer and the plain byte loop's array are both this size, so the byte comparison
// buffers the same amount on each side.
constexpr std::uint32_t kBufferBytes = 64 * 1024;
// Each stream pass moves 64 MiB / 4 KiB = 16,384 blocks in each direction.
constexpr std::uint32_t kBlockBytes = 4 * 1024;
// 64 << 20 = 67,108,864 bytes, an exact multiple of kBlockBytes, so the block loops end with no
// partial block.
constexpr std::uint64_t kStreamBytes = std::uint64_t{64} << 20;
// 16 MiB is 256 times kBufferBytes, so the plain byte loop's last buffer is full when the loop
// ends.
constexpr std::uint64_t kByteStreamBytes = std::uint64_t{16} << 20;

// A scratch file in /tmp, removed at the end.
class ScratchFile {
public:
    // mkstemp fills in the XXXXXX of `name` and opens the new file; every benchmark needs it, so a
    // failure aborts the run.
    ScratchFile() {
        char name[] = "/tmp/stasis-bench-XXXXXX";
        fd_ = ::mkstemp(name);
        if (fd_ < 0) std::abort();
        if (fd_ < 3) {  // descriptor 0 would mean "no file" to the library
            // F_DUPFD returns the lowest free descriptor at or above 3; the low descriptor is then
            // closed, leaving only the moved one.
            const int moved = ::fcntl(fd_, F_DUPFD, 3);
            ::close(fd_);
            fd_ = moved;
        }
        // `name` now holds the path that mkstemp filled in, which the destructor needs for unlink.
        path_ = name;
    }
    ~ScratchFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A function-local static, so all four benchmarks share one file, created on first use and removed
// when the program exits.
ScratchFile &scratch() {
    static ScratchFile file;
    return file;
}

// The single host that main binds before any benchmark runs.
refhost::RefHost &host() {
    static refhost::RefHost instance;
    return instance;
}

// The Fsbuf record is made once, on the first call, with a kBufferBytes buffer; each later call
// runs StpFsbufInit on it again over the scratch descriptor.
StasisFsbuf *freshFsbuf() {
    static StasisFsbuf *fsbuf = refhost::recordOf<StasisFsbuf>(host().fsbufObject(kBufferBytes));
    StpFsbufInit(fsbuf, static_cast<std::uint32_t>(scratch().fd()));
    return fsbuf;
}

// Any failed call aborts the whole run, so no time is reported for work that was only partly done.
void check(bool ok) {
    if (!ok) {
        std::fprintf(stderr, "benchmark transfer failed\n");
        std::abort();
    }
}

// Byte i of the block is i * 7 truncated to char, so byte 40 is 280 mod 256 = 24; both stream
// benchmarks send this same block.
std::vector<char> block() {
    std::vector<char> bytes(kBlockBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

// Writes 16,384 blocks through the Fsbuf, calls StpFsbufEmpty and StpFsbufSetPos(fsbuf, 0), then
// reads the same count back; every call must return 0.
void BM_Stream_Fsbuf(benchmark::State &state) {
    const std::vector<char> out = block();
    std::vector<char> in(kBlockBytes);
    for (auto _ : state) {
        StasisFsbuf *fsbuf = freshFsbuf();
        for (std::uint64_t done = 0; done < kStreamBytes; done += kBlockBytes)
            check(StpFsbufPutBytes(fsbuf, out.data(), 0, kBlockBytes) == 0);
        check(StpFsbufEmpty(fsbuf) == 0);
        check(StpFsbufSetPos(fsbuf, 0) == 0);
        for (std::uint64_t done = 0; done < kStreamBytes; done += kBlockBytes)
            check(StpFsbufGetBytes(fsbuf, in.data(), 0, kBlockBytes) == 0);
        // Without this, nothing would read the data in `in`.
        benchmark::DoNotOptimize(in.data());
    }
    // Counts both directions: 64 MiB written plus 64 MiB read per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes * 2));
}

void BM_Stream_Plain(benchmark::State &state) {
    const std::vector<char> out = block();
    std::vector<char> in(kBlockBytes);
    const int fd = scratch().fd();
    for (auto _ : state) {
        // Seeking to 0 before each pass makes every iteration overwrite the same 64 MiB, so the
        // file does not grow.
        check(::lseek(fd, 0, SEEK_SET) == 0);
        for (std::uint64_t done = 0; done < kStreamBytes; done += kBlockBytes)
            check(::write(fd, out.data(), kBlockBytes) == kBlockBytes);
        check(::lseek(fd, 0, SEEK_SET) == 0);
        for (std::uint64_t done = 0; done < kStreamBytes; done += kBlockBytes)
            check(::read(fd, in.data(), kBlockBytes) == kBlockBytes);
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes * 2));
}

// Byte i is i * 7 + (i >> 9); the plain loop keeps its low byte, so i = 512 gives 3,585 and low
// byte 1. The shift moves the pattern every 512 bytes.
void BM_Bytes_Fsbuf(benchmark::State &state) {
    for (auto _ : state) {
        StasisFsbuf *fsbuf = freshFsbuf();
        for (std::uint64_t i = 0; i < kByteStreamBytes; ++i)
            check(StpFsbufPutByte(fsbuf, static_cast<std::uint32_t>(i * 7 + (i >> 9))) == 0);
        check(StpFsbufEmpty(fsbuf) == 0);
        check(StpFsbufSetPos(fsbuf, 0) == 0);
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < kByteStreamBytes; ++i) {
            // A negative result means failure; summing the bytes gives DoNotOptimize a value that
            // depends on every read.
            const std::int32_t b = StpFsbufGetByte(fsbuf);
            check(b >= 0);
            sum += static_cast<std::uint32_t>(b);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kByteStreamBytes * 2));
}

// The same buffering done by hand with no library calls, as the baseline for the byte benchmark.
void BM_Bytes_Plain(benchmark::State &state) {
    std::vector<std::uint8_t> buffer(kBufferBytes);
    const int fd = scratch().fd();
    for (auto _ : state) {
        check(::lseek(fd, 0, SEEK_SET) == 0);
        std::uint32_t used = 0;
        for (std::uint64_t i = 0; i < kByteStreamBytes; ++i) {
            // The buffer is written only when full and before the next append, so the last full
            // buffer is left for the write after the loop.
            if (used == kBufferBytes) {
                check(::write(fd, buffer.data(), used) == used);
                used = 0;
            }
            buffer[used++] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
        }
        check(::write(fd, buffer.data(), used) == used);
        check(::lseek(fd, 0, SEEK_SET) == 0);
        std::uint32_t sum = 0;
        std::uint32_t have = 0;
        std::uint32_t next = 0;
        for (std::uint64_t i = 0; i < kByteStreamBytes; ++i) {
            // A refill happens once every fetched byte is used; the file holds at least
            // kByteStreamBytes, so a read of zero bytes means failure.
            if (next == have) {
                const ssize_t got = ::read(fd, buffer.data(), kBufferBytes);
                check(got > 0);
                have = static_cast<std::uint32_t>(got);
                next = 0;
            }
            sum += buffer[next++];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kByteStreamBytes * 2));
}

BENCHMARK(BM_Stream_Fsbuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bytes_Fsbuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bytes_Plain)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only iteration runs, not aggregates, keyed by function name, so a later run of the
    // same name replaces an earlier one. All four benchmarks use milliseconds, so the stored times
    // share one unit.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints nothing if either benchmark did not run or the Fsbuf time is not positive. Plain 90
    // ms against Fsbuf 100 ms gives 0.90, which meets the stream target of 0.9.
    void printRatio(const char *what, const std::string &fsbuf, const std::string &plain,
                    double target) const {
        const auto f = seconds_.find(fsbuf);
        const auto p = seconds_.find(plain);
        if (f == seconds_.end() || p == seconds_.end() || f->second <= 0) return;
        const double ratio = p->second / f->second;
        std::printf("ratio %-8s plain/Fsbuf = %.2f (target >= %.1f) %s\n", what, ratio, target,
                    ratio >= target ? "met" : "MISSED");
    }

private:
    // Function name mapped to its time per iteration.
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The host is bound before any benchmark runs, and the ratios are printed only after every run
    // has been reported.
    host().bind();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("stream", "BM_Stream_Fsbuf", "BM_Stream_Plain", 0.9);
    reporter.printRatio("bytes", "BM_Bytes_Fsbuf", "BM_Bytes_Plain", 0.5);
    benchmark::Shutdown();
    return 0;
}
