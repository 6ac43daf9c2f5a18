// The stob table's two hot paths against plain code doing the same work in the same run:
//
//   AllFiDo over a table of one million entries (P = 1024, 20-byte blocks) with a trivial
//   callback, against a loop over one contiguous array of the same blocks calling the same
//   callback. Target: at most 1.3 times the plain loop's time per entry.
//
//   For reference, the plain loop also runs over the table's own pages (each block page found
//   through fi2fb, its blocks stepped by the stride): the difference between it and the
//   contiguous array is the host's memory layout, not the walk.
//
//   fi2fb for random indices across the same table, reading each block's flags, against indexing
//   one contiguous array at the same indices. Reported as ns per lookup and the ratio.
//
// The table is built by the reference host as a host builds it; every entry is in use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "median_reporter.h"
#include "stasis32v45.h"

namespace {

constexpr std::int32_t kEntries = 1'000'000;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::uint16_t kStride = 24;
constexpr int kRounds = 7;
constexpr double kWalkTarget = 1.3;

std::uint32_t visited = 0;

// The trivial callback both walks call: it counts the entry and reads its flags.
std::int32_t STASIS_STDCALL touchEntry(StasisStoc *, std::int32_t, StasisStobBlock *block, StasisFsbuf *) {
    visited += block->flags;
    return 0;
}

struct Fixture {
    refhost::RefHost host{std::size_t{512} << 20};
    refhost::TableBuilder table{host, kPageSize, kStride,
                                {host.statusRecord(STASIS_MODE_O), host.fsbufObject(64), host.fzbufObject(64)}};
    std::vector<StasisStobBlockAlt> contiguous;
    std::vector<std::int32_t> randomIndices;

    Fixture() {
        host.bind();
        table.setCounts(kEntries, 0);
        StasisStoc *s = stoc();
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) fi2fb(s, fi)->flags = STASIS_STOB_V;
        contiguous.assign(kEntries, StasisStobBlockAlt{});
        for (auto &block : contiguous) block.flags = STASIS_STOB_V;
        std::mt19937 random(12345);
        std::uniform_int_distribution<std::int32_t> pick(1, kEntries);
        randomIndices.resize(kEntries);
        for (auto &fi : randomIndices) fi = pick(random);
    }
    StasisStoc *stoc() const { return refhost::recordOf<StasisStoc>(table.stoc()); }
};

std::map<std::string, std::int64_t> itemsPerIteration;

void walkAllFiDo(benchmark::State &state, const Fixture *f) {
    StasisFiDoCallback callback = touchEntry;
    for (auto _ : state) {
        benchmark::DoNotOptimize(callback);
        if (AllFiDo(f->stoc(), callback, nullptr, 1) != kEntries) state.SkipWithError("short walk");
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void walkPlainArray(benchmark::State &state, Fixture *f) {
    StasisFiDoCallback callback = touchEntry;
    StasisStoc *stoc = f->stoc();
    for (auto _ : state) {
        // The callback is called through a pointer the compiler cannot see through, as the walk
        // calls it.
        benchmark::DoNotOptimize(callback);
        StasisStobBlockAlt *blocks = f->contiguous.data();
        for (std::int32_t i = 0; i < kEntries; ++i)
            callback(stoc, i + 1, reinterpret_cast<StasisStobBlock *>(&blocks[i]), nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void walkPlainPages(benchmark::State &state, Fixture *f) {
    StasisFiDoCallback callback = touchEntry;
    StasisStoc *stoc = f->stoc();
    for (auto _ : state) {
        benchmark::DoNotOptimize(callback);
        for (std::int32_t first = 0; first <= kEntries; first += kPageSize) {
            auto *page = reinterpret_cast<std::byte *>(fi2fb(stoc, first));
            const std::int32_t end = std::min(first + kPageSize, kEntries + 1);
            for (std::int32_t fi = std::max(first, 1); fi < end; ++fi)
                callback(stoc, fi, reinterpret_cast<StasisStobBlock *>(page + (fi - first) * kStride), nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void lookupFi2fb(benchmark::State &state, const Fixture *f) {
    StasisStoc *stoc = f->stoc();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::int32_t fi : f->randomIndices) sum += fi2fb(stoc, fi)->flags;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void lookupPlainArray(benchmark::State &state, const Fixture *f) {
    const StasisStobBlockAlt *blocks = f->contiguous.data();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::int32_t fi : f->randomIndices) sum += blocks[fi - 1].flags;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Prints the library's and the plain code's median time per entry and their ratio.
void printRatio(const MedianReporter &reporter, const char *library, const char *plain, double target) {
    const double l = reporter.medianSeconds(library) / kEntries * 1e9;
    const double p = reporter.medianSeconds(plain) / kEntries * 1e9;
    if (l <= 0 || p <= 0) return;
    const double ratio = l / p;
    std::printf("%-14s %6.2f ns per entry, %-11s %6.2f ns per entry, ratio %.2f", library, l, plain, p, ratio);
    if (target > 0) std::printf(" %s", ratio <= target ? "(target 1.3 met)" : "(above the 1.3 target)");
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;

    // The library and the plain code take turns, round by round, so that a slow spell of the
    // machine falls on both alike.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("AllFiDo", walkAllFiDo, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("PlainWalk", walkPlainArray, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("PlainPageLoop", walkPlainPages, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("fi2fb", lookupFi2fb, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("PlainIndex", lookupPlainArray, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
    }

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOne million entries, P = %u, %u-byte blocks, median of %d rounds:\n", kPageSize,
                kStride - 4u, kRounds);
    printRatio(reporter, "AllFiDo", "PlainWalk", kWalkTarget);
    printRatio(reporter, "PlainPageLoop", "PlainWalk", 0);
    printRatio(reporter, "fi2fb", "PlainIndex", 0);
    benchmark::Shutdown();
    return visited == 0xFFFFFFFFu ? 1 : 0;  // keeps the callback's work observable
}
