#include "fsbuf_fixture.h"

#include <cstring>

#include "entry/module_reset.h"

namespace stasis::fsbuf::test {

using platform::SeekFrom;
using platform::systemFiles;

FsbufTest::FsbufTest() {
    host::resetModuleState();
    host.bind();
}

FsbufTest::~FsbufTest() {
    stasis::test::resetPlatformTestState();
    host::resetModuleState();
}

StasisFsbuf *FsbufTest::bound(std::uint32_t capacity) {
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(capacity));
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, file.handle()), 28);
    return fsbuf;
}

StasisFsbuf *FsbufTest::memoryOnly(std::uint32_t capacity) {
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(capacity));
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, 0), 28);
    return fsbuf;
}

HostWord FsbufTest::objectOf(const StasisFsbuf *fsbuf) {
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(fsbuf));
}

void FsbufTest::writeFile(const std::string &bytes) const {
    const auto &ops = systemFiles();
    ASSERT_EQ(ops.seek(file.handle(), 0, SeekFrom::start), 0);
    ASSERT_TRUE(ops.setEndOfFile(file.handle()));
    const auto count = static_cast<std::uint32_t>(bytes.size());
    ASSERT_EQ(ops.write(file.handle(), bytes.data(), count), static_cast<std::int32_t>(count));
}

std::string FsbufTest::fileContents() const {
    const OpenFile reader(path);
    const auto &ops = systemFiles();
    std::string all(static_cast<std::size_t>(ops.size(reader.handle())), '\0');
    const auto count = static_cast<std::uint32_t>(all.size());
    EXPECT_EQ(ops.read(reader.handle(), all.data(), count), static_cast<std::int32_t>(count));
    return all;
}

std::int64_t FsbufTest::filePointer() const {
    return systemFiles().seek(file.handle(), 0, SeekFrom::current);
}

std::string FsbufTest::bufferBytes(StasisFsbuf *fsbuf, std::uint32_t count) {
    return {reinterpret_cast<const char *>(fsbuf) + 28, count};
}

std::string patternBytes(std::size_t count, std::size_t start) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = kLetters[(start + i) % 52];
    return bytes;
}

}  // namespace stasis::fsbuf::test
