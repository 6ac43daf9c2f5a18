// Two files in a test's temporary folder, open for reading and writing, for the tests of the
// whole-file copies and the range copy and compare. Every test ends with the heap's live block
// count where it started: whatever path an operation took, its copy buffers were freed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "platform/platform.h"
#include "stasis32v45.h"
#include "temp_dir.h"

namespace stasis::filecopy::test {

using stasis::test::FaultInjector;
using stasis::test::FileCall;
using platform::FileHandle;
using platform::SeekFrom;

inline constexpr std::uint32_t kChunk = 65536;

// `length` bytes that depend on their position and on `seed`. The period, 251, does not divide
// the chunk size, so a byte taken from or put at the wrong place shows.
inline std::string patternBytes(std::size_t length, unsigned seed = 0) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i % 251) * 7 + seed * 31 + (i / 251) % 13);
    }
    return bytes;
}

// The chunk sizes a transfer of `count` bytes goes through: always at least one, so a count of 0
// is one empty chunk.
inline std::vector<std::uint32_t> chunkSizes(std::uint32_t count) {
    std::vector<std::uint32_t> sizes;
    do {
        const std::uint32_t chunk = count < kChunk ? count : kChunk;
        sizes.push_back(chunk);
        count -= chunk;
    } while (count > 0);
    return sizes;
}

using stasis::test::OpenFile;

class FileCopyTest : public ::testing::Test {
protected:
    void TearDown() override {
        stasis::test::resetPlatformTestState();
        EXPECT_EQ(platform::liveHeapBlockCount(), heapBlocksAtStart_) << "a buffer was not freed";
    }

    FileHandle first() const { return first_.handle(); }
    FileHandle second() const { return second_.handle(); }

    // Replaces a file's whole content, through its path, leaving the open handle's pointer alone.
    static void setContents(const std::string &path, const std::string &bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::int64_t pointer(FileHandle handle) {
        return platform::systemFiles().seek(handle, 0, SeekFrom::current);
    }
    static void movePointer(FileHandle handle, std::int64_t position) {
        ASSERT_EQ(platform::systemFiles().seek(handle, position, SeekFrom::start), position);
    }

    // The byte counts that the reads (or writes) on `handle` asked for, in order.
    static std::vector<std::uint32_t> transfers(const FaultInjector &faults, FileCall kind,
                                                FileHandle handle) {
        std::vector<std::uint32_t> counts;
        for (const stasis::test::RecordedCall &call : faults.calls()) {
            if (call.kind == kind && call.handle == handle) counts.push_back(call.count);
        }
        return counts;
    }

    const std::int64_t heapBlocksAtStart_ = platform::liveHeapBlockCount();
    stasis::test::TempDir dir_;
    const std::string firstPath_ = dir_.file("first.bin");
    const std::string secondPath_ = dir_.file("second.bin");
    OpenFile first_{firstPath_};
    OpenFile second_{secondPath_};
};

// Names each instance of a parameterised test after the `name` of its case.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &instance) const {
        return instance.param.name;
    }
};

}  // namespace stasis::filecopy::test
