// A file in a test's temporary folder, open for reading and writing through the platform layer,
// closed and removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_injection.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace stasis::platform::test {

using stasis::test::FaultInjector;
using stasis::test::FileCall;
using stasis::test::OpenFile;
using stasis::test::RecordedCall;
using stasis::test::resetPlatformTestState;

// Puts the platform layer back to normal after each test, whatever the test left installed.
class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override { resetPlatformTestState(); }
};

class PlatformFileTest : public PlatformTest {
protected:
    // Declared first: the members below are built from it.
    stasis::test::TempDir dir_;
    const std::string path_ = dir_.file("data.bin");
    OpenFile file_{path_};

    FileHandle handle() const { return file_.handle(); }

    // Writes `bytes` from position 0 with the system's own operations.
    void fill(const std::string &bytes) const {
        ASSERT_EQ(systemFiles().seek(handle(), 0, SeekFrom::start), 0);
        const auto count = static_cast<std::uint32_t>(bytes.size());
        ASSERT_EQ(systemFiles().write(handle(), bytes.data(), count),
                  static_cast<std::int32_t>(count));
    }

    // The whole file as the system sees it, read through a second descriptor.
    std::string contents() const {
        const OpenFile reader(path_);
        std::string all(static_cast<std::size_t>(systemFiles().size(reader.handle())), '\0');
        const auto count = static_cast<std::uint32_t>(all.size());
        EXPECT_EQ(systemFiles().read(reader.handle(), all.data(), count),
                  static_cast<std::int32_t>(count));
        return all;
    }
};

// Names each instance of a parameterised test after the `name` of its case.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &instance) const {
        return instance.param.name;
    }
};

// 100 distinct bytes, so that a read from the wrong place shows.
inline std::string hundredBytes() {
    std::string bytes(100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 50);
    return bytes;
}

}  // namespace stasis::platform::test
