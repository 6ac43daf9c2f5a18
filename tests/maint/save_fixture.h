// A database file with a table over it whose values are written through the freeze primitives,
// saved through primitive 275, and read back from the file bytes as another reader sees them.
#pragma once

#include <cstdint>
#include <vector>

#include "tables_fixture.h"

namespace stasis::test {

// A stob record read from the file bytes.
struct FileStob {
    std::uint8_t flags = 0;
    std::uint32_t valPos = 0, valPosNew = 0, altPos = 0, altPosNew = 0;
};

class SaveTest : public TablesTest {
protected:
    static constexpr std::uint32_t kStart = 64;

    // An empty file with a zeroed head up to the first record, save-state byte `state`, and a
    // table over it (page size 8, entries 1..4 and -2).
    refhost::TableBuilder makeSaveTable(std::uint16_t stride, std::uint16_t mode = 0,
                                        std::uint8_t state = 0);
    // Stores a small integer at `fi` (268) and writes a value record for it (271), as a host does.
    void storeValue(const refhost::TableBuilder &table, std::int32_t fi, std::uint8_t content);
    // Primitive 275 with `selector`, untagged.
    std::int32_t save(const refhost::TableBuilder &table, std::int32_t selector);

    static FileStob stobAt(const std::vector<std::uint8_t> &bytes, std::uint32_t recPos);
    // The position of the stob's current value as a reader of the file resolves it: the new
    // position of its pair when the record carries D and the save state is 0x57, else the
    // committed one; the alternate pair under O.
    static std::uint32_t resolvedPosition(const std::vector<std::uint8_t> &bytes, std::uint32_t recPos);
};

}  // namespace stasis::test
