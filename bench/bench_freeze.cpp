// Freezing and thawing integers through the exported calls against a plain LEB128 varint coder
// over the same values, and filling an Fzbuf with 1 KiB blocks and copying it out against memcpy
// doing the same two copies. Prints each pair's rates and their ratio (target: at least 0.5).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace {

// Ten million values per pass. The varint buffers below hold 5 bytes per value, the most a 32-bit
// zigzag varint can take, since 32 bits at 7 bits per byte round up to 5 bytes.
constexpr std::size_t kIntegers = 10'000'000;
constexpr std::size_t kBlock = 1024;
// 100 MiB appended in 1 KiB blocks, which is 102,400 StpFzbufPutBytes calls per iteration.
constexpr std::size_t kAppendBytes = std::size_t{100} << 20;

// The function-local statics build the 768 MiB host on the first call, and the comma expression
// binds it exactly once. Every helper below reaches the host through here, so binding comes before
// any Fzbuf or Fsbuf object is made.
refhost::RefHost &host() {
    static refhost::RefHost h{std::size_t{768} << 20};
    static bool bound = (h.bind(), true);
    (void)bound;
    return h;
}

// Most values small, some large: the shape of counts, sizes and indices in stored objects.
const std::vector<std::int32_t> &values() {
    // Built once with a fixed seed, so every run and both coders see the same values. About 60%
    // fall in [-3, 32], 25% in [-1024, 10239], 10% in [-2^23, 2^23) and 5% in [-2^30, 2^30). For
    // example, zigzag(-3) = 5 and zigzag(32) = 64, both below 0x80, so the first group encodes as
    // one varint byte.
    static const std::vector<std::int32_t> v = [] {
        std::mt19937 engine(42);
        auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
        std::vector<std::int32_t> out(kIntegers);
        for (auto &x : out) {
            const unsigned pick = random() % 100;
            if (pick < 60) x = static_cast<std::int32_t>(random() % 36) - 3;             // one byte
            else if (pick < 85) x = static_cast<std::int32_t>(random() % 11264) - 1024;  // two
            else if (pick < 95) x = static_cast<std::int32_t>(random() % (1u << 24)) - (1 << 23);
            else x = static_cast<std::int32_t>(random() % (1u << 31)) - (1 << 30);      // any
        }
        return out;
    }();
    return v;
}

// Tags each value once, outside the timed loops. StpFzbufFreeze takes these words and the thaw
// check compares against them.
const std::vector<HostWord> &taggedValues() {
    static const std::vector<HostWord> v = [] {
        std::vector<HostWord> out;
        out.reserve(kIntegers);
        for (std::int32_t x : values()) out.push_back(refhost::tagged(x));
        return out;
    }();
    return v;
}

// Asks the host for an Fzbuf object and runs the INIT command on its record before it is used.
StasisFzbuf *newFzbuf() {
    const HostWord object = host().fzbufObject(65535);
    auto *fzbuf = refhost::recordOf<StasisFzbuf>(object);
    StpFzbufMisc(fzbuf, STASIS_FZBUF_CMD_INIT, 0);
    return fzbuf;
}

// Allocates an Fsbuf of `capacity` bytes from the host and initializes it with handle 0. The thaw
// and copy-out benchmarks use it as their stream.
StasisFsbuf *memoryStream(std::size_t capacity) {
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(host().fsbufObject(static_cast<std::uint32_t>(capacity)));
    StpFsbufInit(fsbuf, 0);
    return fsbuf;
}

// ---- integers -------------------------------------------------------------------------------

void BM_FreezeIntegers(benchmark::State &state) {
    StasisFzbuf *fzbuf = newFzbuf();
    const auto &words = taggedValues();
    for (auto _ : state) {
        // Starts each pass from an empty buffer, so the size read after the loop is one pass of
        // all kIntegers values.
        StpFzbufReset(fzbuf);
        for (HostWord w : words) StpFzbufFreeze(fzbuf, w);
        benchmark::DoNotOptimize(fzbuf->used);
    }
    state.counters["bytes_per_value"] = double(StpFzbufSize(fzbuf)) / kIntegers;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
    StpFzbufReset(fzbuf);
}

std::uint32_t zigzag(std::int32_t n) {
    // Moves the sign into the low bit. n >> 31 is all ones for negative n and zero otherwise, so
    // 0→0, -1→1, 1→2, and -3 → 0xFFFFFFFA ^ 0xFFFFFFFF = 5.
    return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}

std::size_t varintEncode(std::int32_t n, std::uint8_t *out) {
    std::uint32_t v = zigzag(n);
    std::size_t i = 0;
    // Emits 7 bits per byte, low bits first, with the high bit set on every byte but the last. For
    // example, 300 zigzags to 600, which encodes as 0xD8 then 0x04: 2 bytes.
    while (v >= 0x80) {
        out[i++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[i++] = static_cast<std::uint8_t>(v);
    return i;
}

void BM_VarintEncode(benchmark::State &state) {
    std::vector<std::uint8_t> out(kIntegers * 5);
    const auto &ints = values();
    std::size_t used = 0;
    for (auto _ : state) {
        // Each pass writes from the start of the buffer. ClobberMemory keeps the stores from being
        // dropped as unread.
        used = 0;
        for (std::int32_t x : ints) used += varintEncode(x, out.data() + used);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_value"] = double(used) / kIntegers;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

void BM_ThawIntegers(benchmark::State &state) {
    StasisFzbuf *fzbuf = newFzbuf();
    // The frozen bytes are made outside timing and copied into a stream sized exactly to them. The
    // Fzbuf is then emptied because only the stream is read.
    for (HostWord w : taggedValues()) StpFzbufFreeze(fzbuf, w);
    StasisFsbuf *fsbuf = memoryStream(StpFzbufSize(fzbuf));
    StpFzbufToFsbuf(fzbuf, fsbuf);
    StpFzbufReset(fzbuf);
    const HostWord none = host().statusRecord();
    const auto &words = taggedValues();
    for (auto _ : state) {
        // Rewinds to the start, so every pass thaws the same 10 million values.
        StpFsbufSetPos(fsbuf, 0);
        HostWord mismatch = 0;
        // The OR of the XORs stays zero only if every thawed word equals its source. One check
        // after the loop therefore covers all values without a branch per value.
        for (HostWord w : words) mismatch |= StpFsbufThaw(none, fsbuf) ^ w;
        if (mismatch != 0) state.SkipWithError("a value did not read back");
        benchmark::DoNotOptimize(mismatch);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

void BM_VarintDecode(benchmark::State &state) {
    std::vector<std::uint8_t> bytes(kIntegers * 5);
    std::size_t used = 0;
    // Encoding happens before the timed loop, so only decoding is measured.
    for (std::int32_t x : values()) used += varintEncode(x, bytes.data() + used);
    const auto &ints = values();
    for (auto _ : state) {
        const std::uint8_t *p = bytes.data();
        std::uint32_t mismatch = 0;
        for (std::int32_t expected : ints) {
            std::uint32_t v = 0;
            // Adds 7 bits at shifts 0, 7, 14, … and stops at the first byte below 0x80, mirroring
            // varintEncode.
            for (unsigned shift = 0;; shift += 7) {
                const std::uint8_t b = *p++;
                v |= std::uint32_t{b & 0x7Fu} << shift;
                if (b < 0x80) break;
            }
            // Undoes the zigzag: (v >> 1) ^ -(v & 1). For example, v = 5 gives 2 ^ 0xFFFFFFFF =
            // -3.
            const auto n = static_cast<std::int32_t>((v >> 1) ^ (0u - (v & 1)));
            mismatch |= static_cast<std::uint32_t>(n ^ expected);
        }
        if (mismatch != 0) state.SkipWithError("a value did not read back");
        benchmark::DoNotOptimize(mismatch);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

// ---- blocks ---------------------------------------------------------------------------------

const std::vector<std::uint8_t> &blockSource() {
    // 100 MiB of pseudo-random bytes from a fixed seed, built once and shared by both block
    // benchmarks.
    static const std::vector<std::uint8_t> source = [] {
        std::vector<std::uint8_t> s(kAppendBytes);
        std::mt19937 engine(7);
        for (auto &b : s) b = static_cast<std::uint8_t>(engine());
        return s;
    }();
    return source;
}

void BM_FzbufAppendAndCopyOut(benchmark::State &state) {
    StasisFzbuf *fzbuf = newFzbuf();
    StasisFsbuf *target = memoryStream(kAppendBytes);
    const std::uint8_t *source = blockSource().data();
    for (auto _ : state) {
        StpFzbufReset(fzbuf);
        for (std::size_t at = 0; at < kAppendBytes; at += kBlock)
            StpFzbufPutBytes(fzbuf, source, static_cast<std::uint32_t>(at), kBlock);
        // Reinitializes the target at each pass, so the copy-out writes the same 100 MiB from the
        // start. A nonzero result marks the run as failed.
        StpFsbufInit(target, 0);
        if (StpFzbufToFsbuf(fzbuf, target) != 0) state.SkipWithError("copy-out failed");
    }
    StpFzbufReset(fzbuf);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAppendBytes));
}

// The same two copies with memcpy: 1 KiB blocks into a staging area, then the whole to the target.
void BM_MemcpyBlocksAndCopyOut(benchmark::State &state) {
    // Both buffers are allocated outside timing, so each pass costs only the two copies.
    std::vector<std::uint8_t> staging(kAppendBytes);
    std::vector<std::uint8_t> target(kAppendBytes);
    const std::uint8_t *source = blockSource().data();
    for (auto _ : state) {
        for (std::size_t at = 0; at < kAppendBytes; at += kBlock)
            std::memcpy(staging.data() + at, source + at, kBlock);
        std::memcpy(target.data(), staging.data(), kAppendBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAppendBytes));
}

// MinTime adds the suffix "/min_time:1.000" to each run's name. main looks up the rates under
// these full names.
BENCHMARK(BM_FreezeIntegers)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VarintEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ThawIntegers)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VarintDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FzbufAppendAndCopyOut)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemcpyBlocksAndCopyOut)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's rate so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // After the console prints, stores items_per_second if the run has it, else bytes_per_second.
    // The integer benchmarks set items and the block ones set bytes.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            if (items != run.counters.end()) rates_[run.benchmark_name()] = items->second;
            else if (bytes != run.counters.end()) rates_[run.benchmark_name()] = bytes->second;
        }
    }

    // The ratio is ours divided by plain, computed before scaling; scale only divides the printed
    // rates. If either name has no rate, for example after a filter skipped it, nothing is
    // printed.
    void printRatio(const char *what, const std::string &ours, const std::string &plain,
                    const char *unit, double scale) const {
        const auto a = rates_.find(ours);
        const auto b = rates_.find(plain);
        if (a == rates_.end() || b == rates_.end()) return;
        const double ratio = a->second / b->second;
        std::printf("%-28s %10.1f vs %10.1f %s  ratio %.2f (target >= 0.50)%s\n", what,
                    a->second / scale, b->second / scale, unit, ratio,
                    ratio >= 0.5 ? "" : "  BELOW TARGET");
    }

private:
    // Keyed by full run name; a later run with the same name replaces the earlier rate.
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("freeze vs varint encode", "BM_FreezeIntegers/min_time:1.000",
                        "BM_VarintEncode/min_time:1.000", "M values/s", 1e6);
    reporter.printRatio("thaw vs varint decode", "BM_ThawIntegers/min_time:1.000",
                        "BM_VarintDecode/min_time:1.000", "M values/s", 1e6);
    reporter.printRatio("Fzbuf append+copy vs memcpy", "BM_FzbufAppendAndCopyOut/min_time:1.000",
                        "BM_MemcpyBlocksAndCopyOut/min_time:1.000", "MiB/s", 1024.0 * 1024.0);
    benchmark::Shutdown();
    return 0;
}
