// The two-pass save (primitive 275, selector 3) of a table whose stobs are all dirty, their new
// values already written as value records:
//
//   Operating-system flushes per save. Target: no more than the save's own, that is five when
//   the last values are still in the Fsbuf's buffer (the opening flush writes them) and four when
//   the buffer starts clean.
//
//   Write system calls per saved stob. Target: below 0.01. Both passes rewrite every dirty stob's
//   record, so the figure depends on how the records lie in the file: in one run, as a host's
//   first save or table image appends them ("batched"), or each beside its stob's value record, as
//   stobs written one by one leave them ("interleaved").
//
//   Time per stob at 10,000, 100,000 and 1,000,000 stobs: the save should cost the same per stob
//   whatever the table's size. Reported as the median over all saves of a case, once for the whole
//   call and once without the time spent in the system's flush: the flushes cost the disk's time,
//   a few milliseconds each however little they carry, which a small table cannot spread. Pass 1
//   and pass 2 are also timed apart (the selectors that run one pass alone), on a round of values
//   of their own after each timed save.
//
// The file operations are counted by a wrapper around the platform layer's table, installed for
// the save alone. Each iteration first rewrites every value in place (not timed) and syncs the
// file behind the Fsbuf's back, so that the save's flushes carry its own records and whatever the
// buffer still holds, not a whole round of values. Files live in $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "refhost/file_convention.h"
#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"

namespace {

using stasis::platform::FileHandle;
using stasis::platform::FileOps;

constexpr std::uint32_t kBufferBytes = 65536;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::uint16_t kStride = 16;  // 12-byte stob records
constexpr std::uint32_t kValueBytes = 100;
constexpr std::int32_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr int kRounds = 3;
constexpr double kWritesTarget = 0.01;

// ---- counting the file operations of a save ----

struct CallCounts {
    std::uint64_t writes = 0, flushes = 0, reads = 0;
    double flushSeconds = 0;
};

CallCounts counting;
const FileOps *forward = nullptr;

std::int64_t passSeek(FileHandle h, std::int64_t offset, stasis::platform::SeekFrom from) {
    return forward->seek(h, offset, from);
}
std::int32_t countRead(FileHandle h, void *buffer, std::uint32_t count) {
    ++counting.reads;
    return forward->read(h, buffer, count);
}
std::int32_t countWrite(FileHandle h, const void *buffer, std::uint32_t count) {
    ++counting.writes;
    return forward->write(h, buffer, count);
}
std::int64_t passSize(FileHandle h) { return forward->size(h); }
bool passSetEnd(FileHandle h) { return forward->setEndOfFile(h); }
bool countFlush(FileHandle h) {
    ++counting.flushes;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = forward->flush(h);
    counting.flushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}
bool passLock(FileHandle h, std::uint64_t offset, std::uint32_t length) { return forward->lock(h, offset, length); }
bool passUnlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    return forward->unlock(h, offset, length);
}
std::uint32_t passLastError() { return forward->lastError(); }

const FileOps countingOps{passSeek, countRead, countWrite, passSize, passSetEnd,
                          countFlush, passLock, passUnlock, passLastError};

// Counts the file operations from construction to destruction.
class CountingScope {
public:
    CountingScope() {
        counting = {};
        forward = &stasis::platform::files();
        stasis::platform::setFiles(&countingOps);
    }
    ~CountingScope() { stasis::platform::setFiles(forward); }
};

// ---- the database ----

enum class Layout { batched, interleaved };

std::string tempPath(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

int openAbove2(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (fd >= 3) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

// A database file with one table of `count` stobs, each with a value of kValueBytes bytes and a
// stob record, saved twice so that both positions of every stob's pair hold a value record and
// every later value is rewritten in place.
class SaveDatabase {
public:
    SaveDatabase(refhost::RefHost &host, std::int32_t count, Layout layout)
        : host_(host), count_(count), path_(tempPath("bench_save_" + std::to_string(count) +
                                                     (layout == Layout::batched ? "_b.db" : "_i.db"))),
          fd_(openAbove2(path_)) {
        if (::ftruncate(fd_, refhost::kFirstRecordPosition) != 0) std::abort();
        StpFsbufInit(stream(), static_cast<std::uint32_t>(fd_));
        StpFzbufInit(freezer(), 0);
        table_.setCounts(count, 0);
        value_.assign(kValueBytes, 0);
        // First values, each appended; the records either in one run after them (the table image
        // gives every stob without a record one, in walk order) or each right after its value.
        for (std::int32_t fi = 1; fi <= count; ++fi) {
            writeValue(fi, 0);
            if (layout == Layout::interleaved && FreezeStob(stoc(), fi2fb(stoc(), fi)) != 0) std::abort();
        }
        StpFzbufReset(freezer());
        if (StpStocFreeze(stoc(), -1) != 0) std::abort();
        if (StpStasisSave(stoc(), STASIS_SAVE_TWO_PASS) != 0) std::abort();
        // Second values: the new position of each pair is empty, so these are appended.
        rewriteValues(1);
        if (StpStasisSave(stoc(), STASIS_SAVE_TWO_PASS) != 0) std::abort();
    }
    ~SaveDatabase() {
        ::close(fd_);
        std::remove(path_.c_str());
    }
    SaveDatabase(const SaveDatabase &) = delete;
    SaveDatabase &operator=(const SaveDatabase &) = delete;

    // A new value for every stob, written over the older record of its pair (the bytes differ per
    // round); every stob is dirty afterwards. The last values stay in the Fsbuf's buffer.
    void rewriteValues(std::uint32_t round) {
        for (std::int32_t fi = 1; fi <= count_; ++fi) writeValue(fi, round);
    }
    // Everything written back so far reaches the disk, without touching the Fsbuf.
    void syncBehindTheBuffer() const {
        if (::fdatasync(fd_) != 0) std::abort();
    }

    StasisStoc *stoc() const { return refhost::recordOf<StasisStoc>(table_.stoc()); }
    StasisFsbuf *stream() const { return refhost::recordOf<StasisFsbuf>(fsbuf_); }
    std::int32_t count() const { return count_; }
    std::uint64_t fileBytes() const { return static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_END)); }

private:
    StasisFzbuf *freezer() const { return refhost::recordOf<StasisFzbuf>(fzbuf_); }
    StasisStatusRecord *status() const { return refhost::recordOf<StasisStatusRecord>(status_); }

    // Stores a small integer at `fi` (the stob becomes dirty), then writes the host's bytes for it.
    void writeValue(std::int32_t fi, std::uint32_t round) {
        StpStocAtFiPut(stoc(), fi, refhost::tagged(fi));
        value_[0] = static_cast<std::uint8_t>(round);
        value_[1] = static_cast<std::uint8_t>(fi);
        StpFzbufReset(freezer());
        StpFzbufPutBytes(freezer(), value_.data(), 0, kValueBytes);
        if (StpStocFreezeValueAtFi(stoc(), fi) != 0 || status()->code != 0) std::abort();
    }

    refhost::RefHost &host_;
    std::int32_t count_;
    std::string path_;
    int fd_;
    HostWord status_ = host_.statusRecord(STASIS_MODE_O);
    HostWord fsbuf_ = host_.fsbufObject(kBufferBytes);
    HostWord fzbuf_ = host_.fzbufObject(4096);
    refhost::TableBuilder table_{host_, kPageSize, kStride, {status_, fsbuf_, fzbuf_}};
    std::vector<std::uint8_t> value_;
};

// ---- the benchmark ----

enum class Buffer { pending, clean };

struct Case {
    std::unique_ptr<SaveDatabase> db;
    Layout layout;
    Buffer buffer;
    std::uint32_t round = 2;
    // Summed over every timed save of the case.
    std::uint64_t saves = 0, stobs = 0, writes = 0, reads = 0, maxFlushes = 0, minFlushes = ~0ull;
    // Per save: the whole call, and the call less the time spent in the system's flush.
    std::vector<double> seconds, ownSeconds;
    // Each pass on its own (STASIS_SAVE_PASS1 and PASS2 on a fresh round of values, after the timed save),
    // less the time spent in the system's flush.
    std::vector<double> pass1Seconds, pass2Seconds;
};

// Runs one save selector and returns its time less the time spent in the system's flush.
double timedSelector(SaveDatabase &db, std::uint32_t selector) {
    CountingScope scope;
    const auto start = std::chrono::steady_clock::now();
    if (StpStasisSave(db.stoc(), selector) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - counting.flushSeconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string caseName(const Case &c) {
    return std::string("Save/") + (c.layout == Layout::batched ? "batched/" : "interleaved/") +
           std::to_string(c.db->count()) + (c.buffer == Buffer::pending ? "/pending" : "/clean");
}

void saveDirtyStobs(benchmark::State &state, Case *c) {
    SaveDatabase &db = *c->db;
    for (auto _ : state) {
        state.PauseTiming();
        db.rewriteValues(++c->round);
        db.syncBehindTheBuffer();
        if (c->buffer == Buffer::clean && StpFsbufFlush(db.stream()) != 0) state.SkipWithError("flush");
        std::int32_t status;
        double seconds;
        {
            CountingScope scope;
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            status = StpStasisSave(db.stoc(), STASIS_SAVE_TWO_PASS);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.PauseTiming();
        }
        if (status != 0) state.SkipWithError("save failed");
        c->saves += 1;
        c->stobs += static_cast<std::uint64_t>(db.count());
        c->writes += counting.writes;
        c->reads += counting.reads;
        c->seconds.push_back(seconds);
        c->ownSeconds.push_back(seconds - counting.flushSeconds);
        c->maxFlushes = std::max<std::uint64_t>(c->maxFlushes, counting.flushes);
        c->minFlushes = std::min<std::uint64_t>(c->minFlushes, counting.flushes);
        // The two passes apart, on the next round of values, the buffer as the case has it.
        db.rewriteValues(++c->round);
        db.syncBehindTheBuffer();
        if (c->buffer == Buffer::clean && StpFsbufFlush(db.stream()) != 0) state.SkipWithError("flush");
        c->pass1Seconds.push_back(timedSelector(db, STASIS_SAVE_PASS1));
        c->pass2Seconds.push_back(timedSelector(db, STASIS_SAVE_PASS2));
        state.ResumeTiming();
    }
    const double stobs = static_cast<double>(c->stobs);
    state.counters["ns/stob without flush"] = median(c->ownSeconds) / db.count() * 1e9;
    state.counters["flushes/save"] = static_cast<double>(c->maxFlushes);
    state.counters["writes/stob"] = static_cast<double>(c->writes) / stobs;
    state.counters["reads/stob"] = static_cast<double>(c->reads) / stobs;
    state.counters["ns/stob"] = median(c->seconds) / db.count() * 1e9;
    state.counters["Save1 ns/stob"] = median(c->pass1Seconds) / db.count() * 1e9;
    state.counters["Save2 ns/stob"] = median(c->pass2Seconds) / db.count() * 1e9;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    refhost::RefHost host{std::size_t{1} << 30};
    host.bind();
    refhost::installStandardSizeClasses();

    std::vector<std::unique_ptr<Case>> cases;
    for (Layout layout : {Layout::batched, Layout::interleaved})
        for (std::int32_t size : kSizes)
            for (Buffer buffer : {Buffer::pending, Buffer::clean}) {
                auto c = std::make_unique<Case>();
                c->db = std::make_unique<SaveDatabase>(host, size, layout);
                c->layout = layout;
                c->buffer = buffer;
                cases.push_back(std::move(c));
            }
    for (int round = 0; round < kRounds; ++round)
        for (const auto &c : cases)
            benchmark::RegisterBenchmark(caseName(*c).c_str(), saveDirtyStobs, c.get())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(c->db->count() >= 1'000'000 ? 3 : c->db->count() >= 100'000 ? 8 : 20);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n");
    for (const auto &c : cases) {
        if (c->saves == 0) continue;
        const std::string name = caseName(*c);
        const double stobs = static_cast<double>(c->stobs);
        const double count = c->db->count();
        const double writes = static_cast<double>(c->writes) / stobs;
        const std::uint64_t flushTarget = c->buffer == Buffer::pending ? 5 : 4;
        std::printf("%-32s %6.1f ns/stob, %5.1f without the system's flush; flushes per save %llu-%llu%s, "
                    "%.5f writes/stob%s, %.5f reads/stob; Save1 %.1f, Save2 %.1f ns/stob\n",
                    name.c_str(), median(c->seconds) / count * 1e9, median(c->ownSeconds) / count * 1e9,
                    static_cast<unsigned long long>(c->minFlushes), static_cast<unsigned long long>(c->maxFlushes),
                    c->maxFlushes <= flushTarget ? "" : " (above the target)", writes,
                    writes < kWritesTarget ? "" : " (above the target of 0.01)",
                    static_cast<double>(c->reads) / stobs, median(c->pass1Seconds) / count * 1e9,
                    median(c->pass2Seconds) / count * 1e9);
    }
    std::printf("\nTargets: flushes per save at most 5 (values pending) / 4 (clean buffer); writes per stob "
                "below %.2f; time per stob the same at every size\n", kWritesTarget);
    benchmark::Shutdown();
    return 0;
}
