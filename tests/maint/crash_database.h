// The database that the crash tests drive: the reference database (root table, data table nested
// in root entry 0, tables nested in data entries) with a few thousand stobs, changed in cycles of
// "store some values, commit".
//
// Cycle 0 stores every value; cycle c > 0 changes every third one (those with (id + c) % 3 == 0),
// so each save leaves most stobs alone. A value names its entry and cycle, and its frozen size
// depends on both: from one cycle to the next an entry's value grows (its record is appended
// elsewhere) or shrinks (rewritten in place).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/database.h"
#include "refhost/ref_host.h"
#include "file_bytes.h"
#include "temp_dir.h"

namespace stasis::test::crash {

struct Shape {
    std::uint16_t stride;  // 16: 12-byte stob records, 24: 20-byte ones
    std::uint16_t mode;    // 0 or U (values on the alternate pair, saved with promotion)
    std::int32_t stobs;    // data entries 1..stobs hold values
    std::int32_t heldTables = 0;   // data entries stobs+1.. hold tables of their own,
    std::int32_t heldStobs = 0;    // each with entries 1..heldStobs

    // Values are numbered 1..values(): the data entries first, then each held table's entries.
    std::int32_t values() const { return stobs + heldTables * heldStobs; }
    // What a load answers: the data table's entries.
    std::int32_t dataEntries() const { return stobs + heldTables; }
};

// A small buffer: reading a value from elsewhere in the file refills the whole buffer.
inline constexpr std::uint32_t kFsbufCapacity = 4096;
inline constexpr std::uint16_t kPageSize = 64;

bool changesIn(std::int32_t id, int cycle);
HostWord valueFor(std::int32_t id, int cycle);
// The value `id` holds once cycles 0..cycle are committed.
HostWord committedAfter(std::int32_t id, int cycle);

// One open of the database file by a fresh reference host bound to a library in its state at load
// (each open allocates its tables; a host frees its objects only as a whole). Shared by the kill
// test, which goes through the shipped binary, and the power-loss test, which needs the library's
// objects: each gets the library of its own executable afresh (library_under_test.h).
class OpenDatabase {
public:
    OpenDatabase(const std::string &path, const Shape &shape);
    ~OpenDatabase();
    OpenDatabase(const OpenDatabase &) = delete;
    OpenDatabase &operator=(const OpenDatabase &) = delete;

    refhost::Database &db() { return *db_; }
    refhost::RefHost &host() { return host_; }
    const Shape &shape() const { return shape_; }
    // Writes the head, makes the held tables, stores cycle 0 and commits it: 0 or a status.
    std::int32_t create();
    // Stores the values that change in `cycle` and commits them: 0 or the first failure.
    std::int32_t runCycle(int cycle);
    // Value number `id` (see Shape), as stored in the file.
    HostWord read(std::int32_t id);

private:
    std::int32_t store(std::int32_t id, HostWord value);

    Shape shape_;
    refhost::RefHost host_;
    OpenFile file_;
    std::unique_ptr<refhost::Database> db_;
};

// How the entries of an opened database read against the values before and after one cycle.
struct Reading {
    std::int32_t before = 0;   // changed in the cycle, read with the value before it
    std::int32_t after = 0;    // changed in the cycle, read with the value after it
    std::int32_t damaged = 0;  // read as anything else (or not at all)
    // Every entry reads one consistent state: before the cycle or after it.
    bool consistent() const { return damaged == 0 && (before == 0 || after == 0); }
    // Values the save lost or damaged: the smaller side of a mixture, and every damaged one.
    std::int32_t lost() const { return damaged + (before < after ? before : after); }
};

// `committed[id]` is each value before `cycle` (index 0 unused); cycle -1: nothing pending.
Reading classify(OpenDatabase &open, const std::vector<HostWord> &committed, int cycle);
// committed[id] after cycles 0..cycle.
std::vector<HostWord> committedValues(const Shape &shape, int cycle);

// The save-state byte of the file at `path`.
std::uint8_t saveStateOf(const std::string &path);

}  // namespace stasis::test::crash
