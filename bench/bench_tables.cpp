// Tables in the file, against plain code doing the same work in the same run:
//
//   Thawing a table of one million stobs (StpStocThawNumbers and StpStocThawStobs over an image
//   and records written in walk order by a real freeze) against reading the same file from start
//   to end with read() in 64 KiB blocks. Target: at most 2 times the plain read.
//
//   Writing 100,000 frozen values of 100 bytes each as value records, then the table image:
//   values per second and write system calls per value (counted by the tests' fault injector,
//   tests/support, which records every call). Target: below 0.02 writes per value.
//
// Files live in $TMPDIR (or /tmp); the page cache holds them for both sides alike.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "refhost/file_convention.h"
#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "median_reporter.h"
#include "stasis32v45.h"

namespace {

constexpr std::int32_t kStobs = 1'000'000;
constexpr std::int32_t kValues = 100'000;
constexpr std::uint32_t kValueBytes = 100;
constexpr std::uint32_t kBufferBytes = 65536;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::uint16_t kStride = 16;
constexpr int kRounds = 5;
constexpr double kThawTarget = 2.0;
constexpr double kWritesTarget = 0.02;

std::string tempPath(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

int openAbove2(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) std::abort();
    if (fd >= 3) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

struct Database {
    refhost::RefHost &host;
    int fd;
    HostWord status = host.statusRecord(STASIS_MODE_O);
    HostWord fsbuf = host.fsbufObject(kBufferBytes);
    HostWord fzbuf = host.fzbufObject(4096);
    refhost::TableBuilder table{host, kPageSize, kStride, {status, fsbuf, fzbuf}};

    Database(refhost::RefHost &h, const std::string &path) : host(h), fd(openAbove2(path, O_RDWR | O_CREAT)) {
        StpFsbufInit(stream(), static_cast<std::uint32_t>(fd));
        StpFzbufInit(refhost::recordOf<StasisFzbuf>(fzbuf), 0);
    }
    ~Database() { ::close(fd); }
    StasisFsbuf *stream() const { return refhost::recordOf<StasisFsbuf>(fsbuf); }
    StasisFzbuf *freezer() const { return refhost::recordOf<StasisFzbuf>(fzbuf); }
    StasisStoc *stoc() const { return refhost::recordOf<StasisStoc>(table.stoc()); }
    StasisStatusRecord *statusRecord() const { return refhost::recordOf<StasisStatusRecord>(status); }

    // A fresh file of 64 bytes (the head's place) and every entry 1..count in use without a record.
    void restart(std::int32_t count) {
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, refhost::kFirstRecordPosition) != 0) std::abort();
        StpFsbufInit(stream(), static_cast<std::uint32_t>(fd));
        StasisStoc *s = stoc();
        for (std::int32_t fi = 1; fi <= count; ++fi) *fi2fb(s, fi) = StasisStobBlock{STASIS_STOB_V, {}, 0, 0, 0};
    }
    // The table's image as a value record; returns its position.
    std::uint32_t writeImage() {
        StpFzbufReset(freezer());
        if (StpStocFreeze(stoc(), -1) != 0) std::abort();
        const std::uint32_t at = FsbufFreezeFzbufAt(statusRecord(), stream(), freezer(), 0, 2);
        if (at == 0 || StpFsbufFlush(stream()) != 0) std::abort();
        return at;
    }
};

struct Fixture {
    refhost::RefHost host{std::size_t{1} << 30};
    std::string thawPath = tempPath("bench_tables_thaw.db");
    std::string writePath = tempPath("bench_tables_write.db");
    Database thawDb{host, thawPath};
    Database writeDb{host, writePath};
    std::uint32_t imageAt = 0;
    std::uint64_t fileBytes = 0;
    std::vector<std::uint8_t> value = std::vector<std::uint8_t>(kValueBytes, 0xA5);
    std::uint64_t writes = 0;
    std::uint64_t valuesWritten = 0;

    Fixture() {
        host.bind();
        refhost::installStandardSizeClasses();
        thawDb.table.setCounts(kStobs, 0);
        thawDb.restart(kStobs);
        imageAt = thawDb.writeImage();  // the stob records are appended in walk order on the way
        fileBytes = static_cast<std::uint64_t>(::lseek(thawDb.fd, 0, SEEK_END));
        writeDb.table.setCounts(kValues, 0);
    }
    ~Fixture() {
        std::remove(thawPath.c_str());
        std::remove(writePath.c_str());
    }
};

void thawTable(benchmark::State &state, Fixture *f) {
    Database &db = f->thawDb;
    for (auto _ : state) {
        StpFsbufEmpty(db.stream());
        StpFsbufSetPos(db.stream(), f->imageAt + 2);
        if (StpStocThawNumbers(db.stoc()) != 0) state.SkipWithError("head");
        // The pages for the counts were provided once, as the host would for a table this size.
        if (StpStocThawStobs(db.stoc()) != kStobs) state.SkipWithError("stobs");
    }
}

void plainRead(benchmark::State &state, Fixture *f) {
    std::vector<std::uint8_t> block(65536);
    for (auto _ : state) {
        const int fd = openAbove2(f->thawPath, O_RDONLY);
        std::uint64_t total = 0, sum = 0;
        for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
            total += static_cast<std::uint64_t>(n);
            sum += block[0];
        }
        ::close(fd);
        benchmark::DoNotOptimize(sum);
        if (total != f->fileBytes) state.SkipWithError("short read");
    }
}

void writeValues(benchmark::State &state, Fixture *f) {
    Database &db = f->writeDb;
    for (auto _ : state) {
        state.PauseTiming();
        db.restart(kValues);
        state.ResumeTiming();
        stasis::test::FaultInjector counter;  // fails nothing; counts the calls
        for (std::int32_t fi = 1; fi <= kValues; ++fi) {
            StpFzbufReset(db.freezer());
            StpFzbufPutBytes(db.freezer(), f->value.data(), 0, kValueBytes);
            if (StpStocFreezeValueAtFi(db.stoc(), fi) != 0 || db.statusRecord()->code != 0)
                state.SkipWithError("value");
        }
        db.writeImage();
        f->writes += counter.callCount(stasis::test::FileCall::write);
        f->valuesWritten += kValues;
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("ThawTable", thawTable, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("PlainRead", plainRead, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("WriteValues", writeValues, &fixture)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double thaw = reporter.medianSeconds("ThawTable"), plain = reporter.medianSeconds("PlainRead");
    if (thaw > 0 && plain > 0) {
        const double ratio = thaw / plain;
        std::printf("\nThawing %d stobs (%.1f MiB file): %.1f ms, plain read() in 64 KiB blocks %.1f ms, "
                    "ratio %.2f %s\n", kStobs, static_cast<double>(fixture.fileBytes) / (1 << 20), thaw * 1e3,
                    plain * 1e3, ratio, ratio <= kThawTarget ? "(target 2 met)" : "(above the target of 2)");
    }
    const double write = reporter.medianSeconds("WriteValues");
    if (write > 0 && fixture.valuesWritten > 0) {
        const double perValue = static_cast<double>(fixture.writes) / static_cast<double>(fixture.valuesWritten);
        std::printf("Writing %d values of %u bytes and the image: %.0f values/s, %.4f write calls per value %s\n",
                    kValues, kValueBytes, kValues / write, perValue,
                    perValue < kWritesTarget ? "(target 0.02 met)" : "(above the target of 0.02)");
    }
    benchmark::Shutdown();
    return 0;
}
