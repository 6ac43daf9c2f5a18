// A minimal lock for the platform layer's own short critical sections (a few loads and stores).
// std::mutex is not available with MinGW's win32 thread model, which the shipped DLL uses so
// that it imports nothing beyond the Windows system libraries.
#pragma once

#include <atomic>

namespace stasis::platform {

class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

}  // namespace stasis::platform
