// One workload of the peers benchmark and the values every store writes and checks: the same
// keys, the same bytes, the same random tenth updated, whichever store runs it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "measure.h"

namespace peers {

struct Workload {
    std::uint32_t objects;     // keys 1..objects
    std::uint32_t valueBytes;  // every value has this length
};

// The bytes of key `key`'s value in generation `generation` (0 when created, 1 once updated):
// the key and generation up front, then bytes from a fixed random pool, so that no two values
// are alike and none compresses to nothing.
class Values {
public:
    explicit Values(const Workload &workload);
    std::span<const std::uint8_t> of(std::uint32_t key, std::uint8_t generation);
    // Whether `bytes` are key `key`'s value in its current generation.
    bool matches(std::uint32_t key, std::span<const std::uint8_t> bytes);
    // The keys of the update, a random tenth in random order, the same in every run.
    const std::vector<std::uint32_t> &updated() const { return updated_; }
    void markUpdated() {
        for (std::uint32_t key : updated_) generation_[key] = 1;
    }

private:
    Workload workload_;
    std::vector<std::uint8_t> pool_;
    std::vector<std::uint8_t> value_;
    std::vector<std::uint8_t> generation_;
    std::vector<std::uint32_t> updated_;
};

// What one store did with one workload. Phases: create (store every object, commit), update (a
// random tenth, commit, close), read (open afresh, read every object), compact (into a new file).
struct StoreResult {
    Phase create, update, read, compact;
    std::uint64_t bytesBeforeCompact = 0;  // the store's files after the update
    std::uint64_t bytesAfterCompact = 0;   // the compacted copy
    std::uint64_t mismatches = 0;          // values read back wrong (must be 0)
    long peakKiB = 0;                      // the peak resident set of the process that ran it
};

// What the disk-limit run copies from this library's run: how many bytes it wrote and how often
// it flushed, so that the limit writes as much with the same flushes.
struct LimitShape {
    std::uint64_t createdBytes = 0;
    std::uint64_t createFlushes = 0;
    std::uint64_t liveBytes = 0;  // the compacted file's size: the bytes the compact keeps
    std::uint64_t compactFlushes = 0;
};

// Each runs every phase in folder `dir` and leaves no file behind.
StoreResult runStasis(const Workload &workload, const std::string &dir);
// Has runStasis record only `phase` (create, update, read or compact) in perf, when perf runs
// with a control fifo named by $PEERS_PERF_CONTROL.
void profileStasisPhase(const char *phase);
StoreResult runSqlite(const Workload &workload, const std::string &dir);
StoreResult runLmdb(const Workload &workload, const std::string &dir);
// The disk limit: create writes `shape.createdBytes` in 64 KiB blocks with as many flushes as the
// library's create; compact copies the live bytes with copy_file_range and the library's flushes.
StoreResult runLimit(const Workload &workload, const std::string &dir, const LimitShape &shape);

}  // namespace peers
