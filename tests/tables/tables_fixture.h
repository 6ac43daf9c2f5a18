// A database file in a temporary folder with a table over it, and the means to look at the
// file's bytes as another reader would: through a descriptor of its own, after the Fsbuf has
// written its buffer back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stoc_fixture.h"
#include "temp_dir.h"

namespace stasis::test {

class TablesTest : public StocTest {
protected:
    TablesTest();

    // A table of page size 8 over the test's file, stride 16 or 24, with entries 1..posCount and
    // -2..-(negCount+1) in range and `mode` (O added) in the status record.
    refhost::TableBuilder makeFileTable(std::uint16_t stride, std::int32_t posCount = 4,
                                        std::int32_t negCount = 0, std::uint16_t mode = 0);

    // Size classes 1: 6 bytes, 2: 8, 3: 16, 4: 64, 5: 1024; the count set; class 0 keeps bound 0.
    static void installSmallClasses();

    // Makes the table's Fzbuf hold exactly `bytes`.
    void fillFzbuf(const refhost::TableBuilder &table, const std::vector<std::uint8_t> &bytes);
    // Makes the file exactly `bytes` long (zeros), through a descriptor of its own.
    void padFile(std::uint32_t bytes);

    // Writes the Fsbuf's buffer back and reads the whole file through another descriptor.
    std::vector<std::uint8_t> fileBytes(const refhost::TableBuilder &table);
    std::vector<std::uint8_t> fileBytes() const;
    // Overwrites file bytes at `position` behind the Fsbuf's back and empties its buffer.
    void poke(const refhost::TableBuilder &table, std::uint32_t position, const std::vector<std::uint8_t> &bytes);

    static StasisFsbuf *fsbufOf(const refhost::TableBuilder &table) {
        return refhost::recordOf<StasisFsbuf>(table.parts().fsbuf);
    }
    static StasisFzbuf *fzbufOf(const refhost::TableBuilder &table) {
        return refhost::recordOf<StasisFzbuf>(table.parts().fzbuf);
    }
    static StasisStobBlockAlt &altOf(const refhost::TableBuilder &table, std::int32_t fi) {
        return *reinterpret_cast<StasisStobBlockAlt *>(fi2fb(stocOf(table), fi));
    }

    TempDir dir;
    std::string path = dir.file("db");
    OpenFile db{path};
};

// The two stob block strides: 12-byte and 20-byte blocks.
inline constexpr std::uint16_t kStrides[] = {16, 24};

// Big-endian word at `at` of `bytes`.
std::uint32_t be32(const std::vector<std::uint8_t> &bytes, std::size_t at);

}  // namespace stasis::test
