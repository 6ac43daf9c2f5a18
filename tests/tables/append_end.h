// A database file that entries are appended to, and the check that every entry reads back its
// value through a fresh load.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace stasis::test::append {

using refhost::Database;
using Bytes = std::vector<std::uint8_t>;

inline Bytes valueFor(std::int32_t fi, std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fi * 7 + i);
    return bytes;
}

class AppendEnd : public stasis::test::BoundHost {
protected:
    AppendEnd() { refhost::installStandardSizeClasses(); }
    stasis::test::TempDir dir;
    std::string path = dir.file("end.db");

    // Every entry 1..count reads back its value of `length` bytes, through a fresh load.
    void expectValues(std::int32_t count, std::size_t length) {
        stasis::test::OpenFile reading(path);
        Database db(host, reading.handle());
        ASSERT_EQ(db.load(), count);
        Bytes bytes;
        for (std::int32_t fi = 1; fi <= count; ++fi) {
            ASSERT_EQ(db.bytesIn(db.data(), fi, bytes), 0) << fi;
            EXPECT_EQ(bytes, valueFor(fi, length)) << fi;
        }
    }
};

}  // namespace stasis::test::append
