// The holds of the save lock, counted per file handle. The host calls on one thread, so the table
// needs no lock of its own; it is fixed in size so that holding a lock allocates nothing.

#include "maint/save_lock.h"

#include <algorithm>
#include <array>

#include "layout/file_head.h"

namespace stasis::maint {

namespace {

struct Hold {
    std::uint32_t handle = 0;  // 0: a free slot (no file has handle 0)
    std::uint32_t count = 0;
};

// Far more handles than a process shares databases through at once.
constexpr std::size_t kMaxHeldHandles = 32;
std::array<Hold, kMaxHeldHandles> holds{};

Hold *holdOf(std::uint32_t handle) {
    const auto found = std::find_if(holds.begin(), holds.end(), [handle](const Hold &h) { return h.handle == handle; });
    return found == holds.end() ? nullptr : &*found;
}

}  // namespace

std::int32_t holdSaveLock(std::uint32_t handle) {
    if (handle == 0) return STASIS_E_BAD_ARGUMENT;
    if (Hold *held = holdOf(handle)) {
        ++held->count;
        return STASIS_OK;
    }
    Hold *slot = holdOf(0);
    if (slot == nullptr) return STASIS_E_BAD_ARGUMENT;
    if (const std::int32_t s = fsbuf::lockRange(handle, layout::kSaveLockByte, 1, true); s != STASIS_OK) return s;
    *slot = Hold{handle, 1};
    return STASIS_OK;
}

std::int32_t releaseSaveLock(std::uint32_t handle) {
    Hold *held = handle == 0 ? nullptr : holdOf(handle);
    if (held == nullptr) return STASIS_E_BAD_ARGUMENT;
    if (--held->count != 0) return STASIS_OK;
    *held = Hold{};
    return fsbuf::lockRange(handle, layout::kSaveLockByte, 1, false);
}

void forgetSaveLockHolds() { holds.fill(Hold{}); }

}  // namespace stasis::maint
