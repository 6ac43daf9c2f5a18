/*
 * Sets up and tears down each Fsbuf case and gives it direct access to the test file. Construction
 * gets a fresh library and binds the reference host. Destruction first puts back the platform test
 * state and then releases the library. bound and memoryOnly view a host byte object as a
 * StasisFsbuf and initialise it with sub-command 1, which answers 28. That 28 is also the offset
 * where bufferBytes, and the dump test, find the buffer bytes. The file helpers use the system's
 * own calls through the fixture's handle, or through a second handle.
 */
#include "fsbuf_fixture.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "library_under_test.h"

namespace stasis::fsbuf::test {

namespace {

// Moves the handle's file pointer to `position` from the start (or by 0 from where it stands, for
// `fromStart` false) and returns where it then stands, or -1.
std::int64_t seekHandle(stasis::test::Handle handle, std::int64_t position, bool fromStart) {
#if defined(_WIN32)
    // SetFilePointerEx reports the new position through `now`. A refusal becomes -1, matching
    // lseek's failure value on POSIX.
    LARGE_INTEGER distance{}, now{};
    distance.QuadPart = position;
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    if (!::SetFilePointerEx(h, distance, &now, fromStart ? FILE_BEGIN : FILE_CURRENT)) return -1;
    return now.QuadPart;
#else
    return ::lseek(static_cast<int>(handle), static_cast<off_t>(position), fromStart ? SEEK_SET : SEEK_CUR);
#endif
}

}  // namespace

FsbufTest::FsbufTest() {
    stasis::test::freshLibrary();
    host.bind();
}

FsbufTest::~FsbufTest() {
    resetPlatformTestState();
    stasis::test::releaseLibrary();
}

StasisFsbuf *FsbufTest::bound(std::uint32_t capacity) {
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(capacity));
    // Binding with the test file's handle must answer 28.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, file.handle()), 28);
    return fsbuf;
}

StasisFsbuf *FsbufTest::memoryOnly(std::uint32_t capacity) {
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(capacity));
    // Handle 0 binds the record to no file.
    EXPECT_EQ(StpFsbufMisc(fsbuf, 1, 0), 28);
    return fsbuf;
}

HostWord FsbufTest::objectOf(const StasisFsbuf *fsbuf) {
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(fsbuf));
}

void FsbufTest::writeFile(const std::string &bytes) const {
    // Truncating to 0 first removes any old bytes beyond the new contents.
    ASSERT_TRUE(stasis::test::resizeFile(file.handle(), 0));
    ASSERT_EQ(stasis::test::writeAt(file.handle(), bytes.data(), bytes.size(), 0),
              static_cast<std::int64_t>(bytes.size()));
    const auto end = static_cast<std::int64_t>(bytes.size());
    // Seeking to the end leaves the handle where a write through it would leave it, which tests
    // using filePointer rely on.
    ASSERT_EQ(seekHandle(file.handle(), end, true), end);
}

std::string FsbufTest::fileContents() const {
    // A second handle does the reading, so the fixture handle's file pointer stays where the case
    // put it.
    const OpenFile reader(path);
    const std::int64_t size = stasis::test::fileSize(reader.handle());
    EXPECT_GE(size, 0);
    // A failed size query gives -1, and this clamps it to an empty string instead of converting it
    // to a huge length.
    std::string all(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
    EXPECT_EQ(stasis::test::readAt(reader.handle(), all.data(), all.size(), 0),
              static_cast<std::int64_t>(all.size()));
    return all;
}

std::int64_t FsbufTest::filePointer() const { return seekHandle(file.handle(), 0, false); }

std::string FsbufTest::bufferBytes(StasisFsbuf *fsbuf, std::uint32_t count) {
    return {reinterpret_cast<const char *>(fsbuf) + 28, count};
}

std::string patternBytes(std::size_t count, std::size_t start) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string bytes(count, '\0');
    // The index wraps every 52 letters. For example, start 90 gives 90 % 52 = 38, which is 'm'.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = kLetters[(start + i) % 52];
    return bytes;
}

}  // namespace stasis::fsbuf::test
