// Fsbuf records as the host makes them: byte objects from the reference host, bound with
// sub-command 1 to a real file in a temporary folder (or to no file), driven through the exports.
// The fixture reads and writes the file with the system's own calls, so that it serves the cases
// that drive the shipped binary as well as those linked with the library's objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "refhost/ref_host.h"
#include "stasis32v45.h"
#include "temp_dir.h"

namespace stasis::fsbuf::test {

using stasis::test::OpenFile;

class FsbufTest : public ::testing::Test {
protected:
    FsbufTest();
    ~FsbufTest() override;

    // A record with `capacity` buffer bytes bound to the test file.
    StasisFsbuf *bound(std::uint32_t capacity);
    // A record with `capacity` buffer bytes and no file.
    StasisFsbuf *memoryOnly(std::uint32_t capacity);
    // The host object that holds `fsbuf`.
    static HostWord objectOf(const StasisFsbuf *fsbuf);

    // The file's whole contents replaced by `bytes`, written with the system's own calls; the
    // file pointer is left behind the last byte, as a write through the handle leaves it.
    void writeFile(const std::string &bytes) const;
    // The file as the system sees it, read through a second handle.
    std::string fileContents() const;
    // Where the test file's handle points now.
    std::int64_t filePointer() const;
    // The record's buffer bytes from 0 to `count` - 1.
    static std::string bufferBytes(StasisFsbuf *fsbuf, std::uint32_t count);

    refhost::RefHost host;
    stasis::test::TempDir dir;
    const std::string path = dir.file("stream.db");
    OpenFile file{path};
};

// `count` distinct-looking bytes: 'A'..'Z' then 'a'..'z', repeating, so a read from the wrong place
// shows.
std::string patternBytes(std::size_t count, std::size_t start = 0);

// Names each instance of a parameterised test after the `name` of its case.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &instance) const {
        return instance.param.name;
    }
};

// After each case, the platform layer's test adjustments (file operations, debug sink) put back
// where a case can make them: in the suite linked with the library's objects
// (platform_state_objects.cpp). The shipped binary has none (platform_state_shipped.cpp).
void resetPlatformTestState();

}  // namespace stasis::fsbuf::test
