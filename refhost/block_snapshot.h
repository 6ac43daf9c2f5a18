// The stob blocks of a host's tables, copied so that they can be put back as they were. A compress
// gives every block of the tables it walks the copy's positions; a host that then gives the copy
// up puts the blocks back and goes on with the source, with no read of the source that could fail
// and leave the tables naming positions of the copy. A store that fails part-way puts back the
// blocks of the entries it touched (refhost/entry_undo.h).
//
// Whole tables are packed in table order as differences from the block before (positions of stobs
// written one after the other lie close together), so a million blocks take a few megabytes
// rather than the 40 of a plain copy; single entries are copied as they are.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "refhost/table_builder.h"

namespace refhost {

class BlockSnapshot {
public:
    // Packs the block of every entry of `table` in use: 0 and -1 when the table's flags say so,
    // 1..posCount and -2..-(negCount+1) when their flag V is set. Tables are restored in the
    // order they were taken. Throws std::bad_alloc when there is no memory for the copy.
    void take(const TableBuilder &table);
    // Copies the block of entry `fi` of `table` whatever its flags (nothing when the entry has no
    // page yet).
    void keepEntry(const TableBuilder &table, std::int32_t fi);
    // Empties the block of entry `fi` (not in use, no positions), as a page provided anew has it.
    static void clearEntry(const TableBuilder &table, std::int32_t fi);
    // Writes every copied block back where it was. The tables taken whole must hold the same
    // entries in use and the same pages as when they were taken.
    void restore() const;

private:
    struct Taken {
        StasisStoc *stoc;
        const StasisTableHeader *header;
    };
    std::vector<Taken> tables_;
    std::vector<std::uint8_t> packed_;
    struct Entry {
        StasisStobBlock *block;
        std::uint32_t bytes;  // the flag word and the record fields: 4 + blockSize
        std::array<std::uint8_t, sizeof(StasisStobBlockAlt)> content;
    };
    std::vector<Entry> entries_;
};

}  // namespace refhost
