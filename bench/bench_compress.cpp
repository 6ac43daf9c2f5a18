// StpStasisCompress against copy_file_range() of the same number of bytes, in one run.
//
// The source is a reference database of about 200 MiB, half of it dead space: every value was
// written, committed, written again (it moved to the end of the file) and committed again. The
// compress copies the live half into a second file; the plain side copies the target's size from
// the start of the source into a third file with copy_file_range(), the cheapest copy the kernel
// offers. Target: the compress at 0.7 of the plain copy's rate or better (ratio plain/compress of
// 0.7 or more).
//
// Two pairs are measured. "NoSync": the compress with the system's flush of its last write-back
// taken out (the platform layer's flush wrapped as a no-op), against the plain copy alone: the
// copying work of both in the page cache. "Sync": the compress as shipped, which ends with the
// system's flush, against the plain copy followed by fsync(): the same durability on both sides.
//
// The database is built once per process; before each compress the table's blocks are put back
// as they describe the source (a compress leaves them describing the target). Both targets are
// written over in place, never truncated. Files live in $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "platform/platform.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace {

constexpr std::int32_t kValues = 25'000;
constexpr std::uint32_t kValueBytes = 4000;
constexpr std::uint32_t kBufferBytes = 1u << 20;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::uint16_t kStride = 24;
constexpr int kRounds = 7;
constexpr double kTarget = 0.7;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_compress: %s\n", what);
    std::abort();
}

std::string tempPath(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

int openAbove2(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot open a benchmark file");
    if (fd >= 3) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

std::uint64_t fileSize(int fd) { return static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)); }

struct Fixture {
    refhost::RefHost host{std::size_t{1} << 30};
    std::string sourcePath = tempPath("bench_compress_source.db");
    std::string targetPath = tempPath("bench_compress_target.db");
    std::string copyPath = tempPath("bench_compress_copy.db");
    int source = openAbove2(sourcePath);
    int target = openAbove2(targetPath);
    int copy = openAbove2(copyPath);
    HostWord context = 0;
    HostWord targetFsbuf = 0;
    std::unique_ptr<refhost::Database> db;
    // The blocks as they describe the source: root entry 0, then data entries 1..kValues.
    std::vector<StasisStobBlockAlt> sourceBlocks;
    std::uint64_t sourceBytes = 0;
    std::uint64_t liveBytes = 0;

    Fixture() {
        host.bind();
        refhost::installStandardSizeClasses();
        context = host.contextObject();
        db = std::make_unique<refhost::Database>(host, static_cast<std::uint32_t>(source), 0, kPageSize, kStride,
                                                 kBufferBytes);
        if (db->create() != 0) fail("cannot create the database");
        db->reserve(kValues);
        std::vector<std::uint8_t> value(kValueBytes);
        auto *fzbuf = refhost::recordOf<StasisFzbuf>(db->root().parts().fzbuf);
        auto *data = refhost::recordOf<StasisStoc>(db->data().stoc());
        for (int round = 0; round < 2; ++round) {
            for (std::int32_t fi = 1; fi <= kValues; ++fi) {
                if (db->data().put(fi, refhost::tagged(fi), context) == context) fail("cannot put a value");
                for (std::uint32_t i = 0; i < kValueBytes; ++i)
                    value[i] = static_cast<std::uint8_t>(fi * 7 + i + round);
                StpFzbufReset(fzbuf);
                StpFzbufPutBytes(fzbuf, value.data(), 0, kValueBytes);
                StpStocFreezeValueAtFi(data, fi);
                if (db->status().code != 0) fail("cannot write a value");
            }
            if (db->commit() != 0) fail("cannot commit");
        }
        if (StpFsbufFlush(db->fsbuf()) != 0) fail("cannot flush the source");
        sourceBytes = fileSize(source);
        for (StasisStobBlockAlt *b : blocks()) sourceBlocks.push_back(*b);
        targetFsbuf = host.fsbufObject(kBufferBytes);
        // The first compress sizes the target; every measured one writes over it.
        resetTables();
        if (compressOnce() != 0) fail("the first compress failed");
        liveBytes = fileSize(target);
        if (copyOnce(false) != 0) fail("the first copy failed");
    }
    ~Fixture() {
        ::close(source);
        ::close(target);
        ::close(copy);
        std::remove(sourcePath.c_str());
        std::remove(targetPath.c_str());
        std::remove(copyPath.c_str());
    }

    std::vector<StasisStobBlockAlt *> blocks() const {
        std::vector<StasisStobBlockAlt *> all;
        auto *root = refhost::recordOf<StasisStoc>(db->root().stoc());
        auto *data = refhost::recordOf<StasisStoc>(db->data().stoc());
        all.push_back(reinterpret_cast<StasisStobBlockAlt *>(fi2fb(root, 0)));
        for (std::int32_t fi = 1; fi <= kValues; ++fi)
            all.push_back(reinterpret_cast<StasisStobBlockAlt *>(fi2fb(data, fi)));
        return all;
    }

    // Puts the blocks back as they describe the source and the target's stream at its start.
    void resetTables() {
        const std::vector<StasisStobBlockAlt *> all = blocks();
        for (std::size_t i = 0; i < all.size(); ++i) *all[i] = sourceBlocks[i];
        StpFsbufInit(db->fsbuf(), static_cast<std::uint32_t>(source));
        StpFsbufInit(refhost::recordOf<StasisFsbuf>(targetFsbuf), static_cast<std::uint32_t>(target));
    }

    std::int32_t compressOnce() {
        const HostWord answer = StpPrim1Glue(db->root().tableObject(), context, 0, 0, 0, targetFsbuf,
                                             refhost::tagged(STASIS_PRIM_COMPRESS));
        return answer == context ? db->status().code : refhost::untagged(answer);
    }

    std::int32_t copyOnce(bool sync) {
        loff_t in = 0, out = 0;
        for (std::uint64_t left = liveBytes; left > 0;) {
            const ssize_t n = ::copy_file_range(source, &in, copy, &out, left, 0);
            if (n <= 0) return -1;
            left -= static_cast<std::uint64_t>(n);
        }
        return sync && ::fsync(copy) != 0 ? -1 : 0;
    }
};

// The platform's file operations with the system's flush taken out.
stasis::platform::FileOps withoutSystemFlush() {
    stasis::platform::FileOps ops = stasis::platform::files();
    ops.flush = [](stasis::platform::FileHandle) { return true; };
    return ops;
}

void compress(benchmark::State &state, Fixture *f, bool sync) {
    const stasis::platform::FileOps noFlush = withoutSystemFlush();
    const stasis::platform::FileOps *shipped = &stasis::platform::files();
    for (auto _ : state) {
        state.PauseTiming();
        f->resetTables();
        state.ResumeTiming();
        if (!sync) stasis::platform::setFiles(&noFlush);
        const std::int32_t status = f->compressOnce();
        if (!sync) stasis::platform::setFiles(shipped);
        if (status != 0) state.SkipWithError("the compress failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f->liveBytes));
}

void plainCopy(benchmark::State &state, Fixture *f, bool sync) {
    for (auto _ : state)
        if (f->copyOnce(sync) != 0) state.SkipWithError("the copy failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f->liveBytes));
}

void printRatio(const MedianReporter &reporter, const char *plain, const char *library) {
    const double p = reporter.medianSeconds(plain);
    const double l = reporter.medianSeconds(library);
    if (p <= 0 || l <= 0) return;
    const double ratio = p / l;
    std::printf("%-16s plain %8.1f ms  compress %8.1f ms  ratio plain/compress %.3f %s\n", library, p * 1e3,
                l * 1e3, ratio, ratio >= kTarget ? "(target 0.7 met)" : "(below the 0.7 target)");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("CopyFileRange", plainCopy, &fixture, false)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        benchmark::RegisterBenchmark("CompressNoSync", compress, &fixture, false)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        benchmark::RegisterBenchmark("CopyFileRangeFsync", plainCopy, &fixture, true)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("CompressSync", compress, &fixture, true)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCompress of a %.1f MiB database (%d values of %u bytes, half dead) into %.1f MiB, "
                "median of %d rounds:\n", static_cast<double>(fixture.sourceBytes) / (1 << 20), kValues,
                kValueBytes, static_cast<double>(fixture.liveBytes) / (1 << 20), kRounds);
    printRatio(reporter, "CopyFileRange", "CompressNoSync");
    printRatio(reporter, "CopyFileRangeFsync", "CompressSync");
    benchmark::Shutdown();
    return 0;
}
