// Fault injection for tests, in the manner of SQLite's test VFS: a FaultInjector wraps the file
// operations in force, so that the library under test meets failed and short calls exactly where
// a test wants them, and every call is recorded for the test to check.
//
//     FaultInjector faults;
//     faults.failCall(FileCall::write, 2, ENOSPC);   // the second write fails with ENOSPC
//     faults.shortenTransfer(FileCall::read, 1, 10); // the first read moves at most 10 bytes
//     ... run the operation ...
//     EXPECT_EQ(faults.calls()[0].kind, FileCall::seek);
//
// Calls are numbered per kind from 1, counted from the injector's construction. Only one
// injector may be active at a time. The library keeps only the seam it wraps (platform::files()
// and platform::setFiles()); the injector is test code and never part of the shipped library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "platform/platform.h"

namespace stasis::test {

enum class FileCall { seek, read, write, size, setEndOfFile, flush, lock, unlock };
constexpr std::size_t fileCallKinds = 8;

const char *fileCallName(FileCall kind);

// One call that went through the injector, as the caller saw it.
struct RecordedCall {
    FileCall kind;
    platform::FileHandle handle;
    // seek: the offset; lock and unlock: the first byte; otherwise 0.
    std::int64_t offset = 0;
    // read and write: the bytes asked for; lock and unlock: the length; otherwise 0.
    std::uint32_t count = 0;
    // The result the caller received; true and false as 1 and 0.
    std::int64_t result = 0;

    friend bool operator==(const RecordedCall &, const RecordedCall &) = default;
};

std::ostream &operator<<(std::ostream &out, const RecordedCall &call);

class FaultInjector {
public:
    FaultInjector();
    ~FaultInjector();
    FaultInjector(const FaultInjector &) = delete;
    FaultInjector &operator=(const FaultInjector &) = delete;

    // The `nth` call of `kind` fails without reaching the system; lastError() then returns
    // `errorCode` until another call fails.
    void failCall(FileCall kind, std::uint64_t nth, std::uint32_t errorCode);
    // The `nth` call of `kind` and every later one fail, as on a full or vanished disk.
    void failCallsFrom(FileCall kind, std::uint64_t nth, std::uint32_t errorCode);
    // The `nth` read or write transfers at most `maxBytes` bytes (really only those bytes).
    void shortenTransfer(FileCall kind, std::uint64_t nth, std::uint32_t maxBytes);

    std::vector<RecordedCall> calls() const;
    // Calls of `kind` so far, including failed ones.
    std::uint64_t callCount(FileCall kind) const;
    void clearRecord();

private:
    enum class Action { fail, shorten };
    struct Rule {
        FileCall kind;
        std::uint64_t nth;
        bool andLater;
        Action action;
        std::uint32_t value;  // the error code, or the byte limit
    };
    struct Decision {
        bool fail = false;
        std::uint32_t errorCode = 0;
        std::uint32_t byteLimit = UINT32_MAX;
    };

    // Counts the call and finds what the rules say about it.
    Decision decide(FileCall kind);
    void record(const RecordedCall &call);
    void noteForwardedFailure();
    template <typename Forward>
    auto intercept(RecordedCall call, Forward forward);

    // The wrapping operations, which find the active injector through `active`.
    static std::int64_t seek(platform::FileHandle h, std::int64_t offset, platform::SeekFrom from);
    static std::int32_t read(platform::FileHandle h, void *buffer, std::uint32_t count);
    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count);
    static std::int64_t size(platform::FileHandle h);
    static bool setEndOfFile(platform::FileHandle h);
    static bool flush(platform::FileHandle h);
    static bool lock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static bool unlock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static std::uint32_t lastError();
    static const platform::FileOps wrappingOps;
    static FaultInjector *active;

    const platform::FileOps &previous_;
    std::vector<Rule> rules_;
    std::vector<RecordedCall> calls_;
    std::array<std::uint64_t, fileCallKinds> counts_{};  // calls so far, per kind
    // Set while the last failure the caller saw was injected rather than the system's.
    bool lastFailureInjected_ = false;
    std::uint32_t injectedError_ = 0;
};

// Puts the platform layer's test-adjustable state back to normal: the system's file operations,
// no injected allocation failures, no debug sink. Live counts are left alone: they describe
// memory that is really allocated.
void resetPlatformTestState();

}  // namespace stasis::test
