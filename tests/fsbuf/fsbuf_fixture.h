// Fsbuf records as the host makes them: byte objects from the reference host, bound with
// sub-command 1 to a real file in a temporary folder (or to no file), driven through the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fault_injection.h"
#include "platform/platform.h"
#include "refhost/ref_host.h"
#include "temp_dir.h"

namespace stasis::fsbuf::test {

using stasis::test::FaultInjector;
using stasis::test::FileCall;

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

    // The file's whole contents replaced by `bytes`, written with the system's own calls.
    void writeFile(const std::string &bytes) const;
    // The file as the system sees it, read through a second descriptor.
    std::string fileContents() const;
    // Where the test file's descriptor points now.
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

}  // namespace stasis::fsbuf::test
