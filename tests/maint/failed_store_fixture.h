// A reference database whose entries hold byte strings too large for the first Fzbuf chunk and
// for the Fsbuf, and the check of what a fresh open reads. Shared by the case that goes through
// the shipped binary (failed_store_test.cpp) and the one that injects failures into the library's
// objects (failed_store_objects_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace stasis::test {

class FailedStore : public BoundHost {
protected:
    static constexpr std::int32_t kEntries = 3;
    // Larger than the Fzbuf's first chunk, so that freezing it takes chunk memory; larger than the
    // Fsbuf, so that writing it reaches the file within primitive 271.
    static constexpr std::size_t kValueBytes = 5000;
    static constexpr std::uint32_t kFsbufCapacity = 512;

    static Bytes valueFor(std::int32_t fi, char round) {
        Bytes bytes(kValueBytes, static_cast<std::uint8_t>(round));
        bytes[0] = static_cast<std::uint8_t>(fi);
        return bytes;
    }

    FailedStore() { refhost::installStandardSizeClasses(); }

    // Opens the file anew and checks each entry against `expected` (nullopt: no value to read).
    void expectOnReopen(std::uint16_t mode, const std::vector<std::optional<Bytes>> &expected) {
        OpenFile reading(path);
        refhost::Database loaded(host, reading.handle(), mode, 64, 24, kFsbufCapacity);
        ASSERT_EQ(loaded.load(), static_cast<std::int32_t>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto fi = static_cast<std::int32_t>(i + 1);
            if (!expected[i]) continue;
            Bytes read;
            ASSERT_EQ(loaded.bytesIn(loaded.data(), fi, read), 0) << "entry " << fi;
            // A value's second byte names the round that stored it.
            EXPECT_TRUE(read == *expected[i]) << "entry " << fi << " reads round "
                                              << (read.size() > 1 ? static_cast<char>(read[1]) : '?');
        }
    }

    TempDir dir;
    std::string path = dir.file("store.db");
};

}  // namespace stasis::test
