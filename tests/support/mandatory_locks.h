// Windows' lock rules on any system. A range that a handle locked with LockFile refuses the
// ReadFile and WriteFile of every other handle, not only its LockFile (ERROR_LOCK_VIOLATION).
// POSIX locks are advisory, and wine, which runs the win-x64 tests, lets reads and writes through
// as well. While a MandatoryLocks lives, the file operations in force refuse a read or a write
// that overlaps a range that another handle locked through them, without moving the file pointer,
// and lastError() gives the system's code for a lock held elsewhere: a test sees what a host on
// Windows sees. Like the FaultInjector it wraps the operations in force; the two do not nest.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace stasis::test {

class MandatoryLocks {
public:
    MandatoryLocks();
    ~MandatoryLocks();
    MandatoryLocks(const MandatoryLocks &) = delete;
    MandatoryLocks &operator=(const MandatoryLocks &) = delete;

    // Reads and writes refused so far.
    std::uint64_t refusedTransfers() const { return refused_; }

private:
    struct Held {
        platform::FileHandle handle;
        std::uint64_t first, end;  // [first, end)
    };
    bool heldElsewhere(platform::FileHandle h, std::uint32_t count) const;

    static std::int64_t seek(platform::FileHandle h, std::int64_t offset, platform::SeekFrom from);
    static std::int32_t read(platform::FileHandle h, void *buffer, std::uint32_t count);
    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count);
    static std::int64_t size(platform::FileHandle h);
    static bool setEndOfFile(platform::FileHandle h);
    static bool flush(platform::FileHandle h);
    static bool lock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static bool unlock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static std::uint32_t lastError();

    static MandatoryLocks *active;
    const platform::FileOps *const restored_;
    const platform::FileOps previous_;
    const platform::FileOps wrapping_;
    std::vector<Held> held_;
    bool lastRefused_ = false;
    std::uint64_t refused_ = 0;
};

}  // namespace stasis::test
