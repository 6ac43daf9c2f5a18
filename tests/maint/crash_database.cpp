/*
 * Drives the crash tests' database through a fixed schedule of stores and commits and checks what
 * a reopened file holds. changesIn and valueFor decide which value each cycle writes, and
 * committedAfter and committedValues derive from them the state that should survive. OpenDatabase
 * numbers values 1..values(), mapping them onto data entries first and then onto the entries of
 * the held tables. classify sorts each read value as the value before the pending cycle, the value
 * after it, or damaged.
 */
#include "crash_database.h"

#include <cstdio>
#include <fstream>

#include "library_under_test.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace stasis::test::crash {

namespace {

// Enough for the tables of one open of a few thousand stobs, with room to spare; small, since
// every open maps (and under AddressSanitizer poisons) a heap of its own.
constexpr std::size_t kHostHeapBytes = std::size_t{8} << 20;

}  // namespace

// Cycle 0 changes every id; for example, id 4 changes in cycle 2 because (4 + 2) % 3 == 0.
bool changesIn(std::int32_t id, int cycle) { return cycle == 0 || (id + cycle) % 3 == 0; }

// For example, id 1 in cycle 1 gives (7 + 1) % 4 == 0, so its value is tagged(1).
HostWord valueFor(std::int32_t id, int cycle) {
    // Four sizes of frozen integer; the one a value gets moves with the cycle.
    switch ((id * 7 + cycle) % 4) {
        case 0: return refhost::tagged(cycle);                                    // small
        case 1: return refhost::tagged(-(cycle + 1));                             // small, negative
        case 2: return refhost::tagged(1000000 + cycle * 1000 + id % 1000);      // middle
        default: return refhost::tagged(0x10000000 + cycle * 4096 + id % 4096);  // large
    }
}

// Walks back to the latest cycle that changed `id`, for example id 1 after cycle 3 takes
// valueFor(1, 2). Cycle 0 stores every id, so it is the fallback.
HostWord committedAfter(std::int32_t id, int cycle) {
    for (int c = cycle; c > 0; --c)
        if (changesIn(id, c)) return valueFor(id, c);
    return valueFor(id, 0);
}

std::vector<HostWord> committedValues(const Shape &shape, int cycle) {
    // Index 0 stays unused so that ids index the vector directly.
    std::vector<HostWord> committed(static_cast<std::size_t>(shape.values()) + 1);
    for (std::int32_t id = 1; id <= shape.values(); ++id) committed[static_cast<std::size_t>(id)] = committedAfter(id, cycle);
    return committed;
}

OpenDatabase::OpenDatabase(const std::string &path, const Shape &shape)
    : shape_(shape), host_(kHostHeapBytes), file_(path) {
    freshLibrary();
    host_.bind();
    refhost::installStandardSizeClasses();
    db_ = std::make_unique<refhost::Database>(host_, file_.handle(), shape.mode, kPageSize, shape.stride,
                                              kFsbufCapacity);
    db_->reserve(shape.stobs + shape.heldTables);
}

OpenDatabase::~OpenDatabase() {
    // The database is destroyed while the library it was built on is still loaded.
    db_.reset();
    releaseLibrary();
}

std::int32_t OpenDatabase::create() {
    if (const std::int32_t s = db_->create(); s != 0) return s;
    // Held tables take data entries stobs+1 onward, one per table, each with heldStobs entries.
    for (std::int32_t t = 0; t < shape_.heldTables; ++t) db_->holdTable(shape_.stobs + 1 + t, shape_.heldStobs);
    return runCycle(0);
}

std::int32_t OpenDatabase::store(std::int32_t id, HostWord value) {
    if (id <= shape_.stobs) return db_->store(id, value);
    // For example, with stobs 80 and heldStobs 10, id 95 gives nested 14, which is table entry 82,
    // inner entry 5.
    const std::int32_t nested = id - shape_.stobs - 1;
    return db_->storeNested(shape_.stobs + 1 + nested / shape_.heldStobs, 1 + nested % shape_.heldStobs, value);
}

HostWord OpenDatabase::read(std::int32_t id) {
    if (id <= shape_.stobs) return db_->value(id);
    const std::int32_t nested = id - shape_.stobs - 1;
    return db_->nestedValue(shape_.stobs + 1 + nested / shape_.heldStobs, 1 + nested % shape_.heldStobs);
}

std::int32_t OpenDatabase::runCycle(int cycle) {
    for (std::int32_t id = 1; id <= shape_.values(); ++id)
        if (changesIn(id, cycle))
            if (const std::int32_t s = store(id, valueFor(id, cycle)); s != 0) return s;
    return db_->commit();
}

Reading classify(OpenDatabase &open, const std::vector<HostWord> &committed, int cycle) {
    Reading reading;
    for (std::int32_t id = 1; id <= open.shape().values(); ++id) {
        const HostWord v = open.read(id);
        // With cycle -1 nothing counts as changed, so every entry must equal its committed value.
        // Unchanged entries that match are counted nowhere.
        const bool changed = cycle >= 0 && changesIn(id, cycle);
        if (changed && v == valueFor(id, cycle))
            ++reading.after;
        else if (v == committed[static_cast<std::size_t>(id)])
            reading.before += changed ? 1 : 0;
        else
            ++reading.damaged;
    }
    return reading;
}

std::uint8_t saveStateOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(STASIS_SAVE_STATE_OFFSET);
    const int c = in.get();
    // A short file or failed open makes get() return EOF, which reads as 0.
    return c < 0 ? 0 : static_cast<std::uint8_t>(c);
}

}  // namespace stasis::test::crash
