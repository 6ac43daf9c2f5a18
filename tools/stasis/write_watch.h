// Watches the library's file writes: while a WriteWatch lives, every write the library makes goes
// through the platform layer's file-operation table (the seam the tests' fault injector uses) to
// the system, and then `after` is told the handle and the bytes written. The demo reads the
// save-state byte through a handle of its own after each write; `stasis compact` draws its
// progress bar from the bytes written. One at a time.
#pragma once

#include <cstdint>
#include <functional>

namespace stasis::tool {

class WriteWatch {
public:
    using After = std::function<void(std::uint32_t handle, std::int32_t written)>;
    explicit WriteWatch(After after);
    ~WriteWatch();
    WriteWatch(const WriteWatch &) = delete;
    WriteWatch &operator=(const WriteWatch &) = delete;
};

}  // namespace stasis::tool
