// A table over a database file whose value records start at 64, and the means to write a value
// through primitive 271 as the host does.
#pragma once

#include <cstdint>
#include <vector>

#include "tables_fixture.h"

namespace stasis::test::values {

using refhost::tagged;
using refhost::TableBuilder;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kStart = 64;  // records start here, as in a reference database

class ValueRecords : public stasis::test::TablesTest {
protected:
    Bytes valueOf(std::size_t length, std::uint8_t first = 1) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
        return bytes;
    }
    // Writes `bytes` as fi's value and returns the primitive's answer.
    HostWord freezeValue(const TableBuilder &table, std::int32_t fi, const Bytes &bytes) {
        fillFzbuf(table, bytes);
        return primitive(table, 271, tagged(fi));
    }
};

}  // namespace stasis::test::values
