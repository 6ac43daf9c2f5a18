// The stob blocks of a host's tables, copied so that they can be put back as they were. A compress
// gives every block of the tables it walks the copy's positions; a host that then gives the copy
// up puts the blocks back and goes on with the source, with no read of the source that could fail
// and leave the tables naming positions of the copy. A store that fails part-way puts back the
// blocks of the entries it touched (refhost/entry_undo.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "refhost/table_builder.h"

namespace refhost {

class BlockSnapshot {
public:
    // Copies the block of every entry of `table` in use: 0 and -1 when the table's flags say so,
    // 1..posCount and -2..-(negCount+1) when their flag V is set.
    void take(const TableBuilder &table);
    // Copies the block of entry `fi` of `table` whatever its flags (nothing when the entry has no
    // page yet).
    void keepEntry(const TableBuilder &table, std::int32_t fi);
    // Empties the block of entry `fi` (not in use, no positions), as a page provided anew has it.
    static void clearEntry(const TableBuilder &table, std::int32_t fi);
    // Writes every copied block back where it was.
    void restore() const;

private:
    struct Saved {
        StasisStobBlock *block;
        std::uint32_t bytes;  // the flag word and the record fields: 4 + blockSize
        std::array<std::uint8_t, sizeof(StasisStobBlockAlt)> content;
    };
    void keep(StasisStobBlock *block, std::uint32_t bytes);

    std::vector<Saved> saved_;
};

}  // namespace refhost
