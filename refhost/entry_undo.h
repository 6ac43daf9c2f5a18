// One data entry of a Database as it was before a store into it, kept so that a store that fails
// part-way can be undone: a failed store must leave the entry as it was, and nothing of it may
// reach the next commit. Kept and put back: the entry's stob block (flags, positions; the block
// snapshot of refhost/block_snapshot.h) and cached value, the data table's counts, and, when the
// entry holds a table, that table's counts and every entry's block and cached value. Entries
// the store brought into range are emptied again, and a table it began to hold is forgotten.
// What the store wrote into the file stays there unnamed (dead bytes, as after any
// replaced value), with one exception the caller must avoid: the blob primitives commit a
// blob's stob record at once, so a blob store that fails after that point cannot be undone here.
#pragma once

#include <cstdint>
#include <vector>

#include "refhost/block_snapshot.h"
#include "refhost/database.h"

namespace refhost {

class EntryUndo {
public:
    EntryUndo(Database &database, std::int32_t fi);
    EntryUndo(const EntryUndo &) = delete;
    EntryUndo &operator=(const EntryUndo &) = delete;

    // Puts the entry, its table and the data table's counts back as they were kept.
    void restore();

private:
    struct TableState {
        std::int32_t posCount = 0;
        std::int32_t negCount = 0;
        BlockSnapshot blocks;
        std::vector<std::pair<std::int32_t, HostWord>> cached;
    };
    static void keep(const TableBuilder &table, std::int32_t fi, TableState &state);
    static void putBack(TableBuilder &table, TableState &state);

    Database &database_;
    std::int32_t fi_;
    TableState data_;
    bool heldTable_ = false;
    TableState held_;
};

}  // namespace refhost
