// The reference database in a source file and a second file it is compacted into: values of
// every kind that move as their entries grow, and the check that a file opened with a fresh set
// of tables reads them all. Shared by the cases that go through the shipped binary
// (compress_database_test.cpp) and those that inject failures (compress_database_objects_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace stasis::test {

class CompressDatabase : public BoundHost {
protected:
    CompressDatabase() { refhost::installStandardSizeClasses(); }

    HostWord valueFor(std::int32_t fi, int round) const {
        switch ((fi + round) % 5) {
        case 0: return host.nil();
        case 1: return host.trueObject();
        case 2: return host.falseObject();
        case 3: return refhost::tagged(fi * 1000 + round);  // grows by a class as fi grows: values move
        default: return refhost::tagged(-fi - round * 7);
        }
    }

    // Opens `file` with a fresh set of tables and checks every data entry against `round`.
    void expectValues(const std::string &file, std::uint16_t mode, std::uint16_t stride, std::int32_t entries,
                      int round) {
        OpenFile reading(file);
        refhost::Database loaded(host, reading.handle(), mode, 64, stride);
        ASSERT_EQ(loaded.load(), entries);
        for (std::int32_t fi = 1; fi <= entries; ++fi) ASSERT_EQ(loaded.value(fi), valueFor(fi, round)) << fi;
    }

    static std::uint64_t sizeOf(const std::string &file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    TempDir dir;
    std::string sourcePath = dir.file("source.db");
    std::string targetPath = dir.file("compact.db");
};

}  // namespace stasis::test
