/*
 * Installs a table of file operations that forwards each call to the table in force before it. It
 * records the ranges locked through it for each handle, and it refuses a read or write that
 * overlaps a range that another handle holds. The static callbacks reach the one live instance
 * through `active`, so a second instance aborts the program. A refusal sets lastRefused_, so that
 * lastError reports a held lock until a later forwarded call fails.
 */
#include "mandatory_locks.h"

#include <algorithm>
#include <cstdlib>

#include "system_errors.h"

namespace stasis::test {

using platform::FileHandle;

MandatoryLocks *MandatoryLocks::active = nullptr;

// restored_ points at the table in force, to be put back later; previous_ is a copy of it, and the
// callbacks forward to that copy.
MandatoryLocks::MandatoryLocks()
    : restored_(&platform::files()),
      previous_(platform::files()),
      wrapping_{seek, read, write, size, setEndOfFile, flush, lock, unlock, lastError} {
    if (active != nullptr) std::abort();
    active = this;
    platform::setFiles(&wrapping_);
}

MandatoryLocks::~MandatoryLocks() {
    // The table that was in force, not this object's copy of it, which dies with it: the
    // operations must outlive the rules (a case may impose them again and again).
    platform::setFiles(restored_);
    active = nullptr;
}

// Whether `count` bytes at the handle's file pointer overlap a range another handle holds.
bool MandatoryLocks::heldElsewhere(FileHandle h, std::uint32_t count) const {
    // Asks the wrapped seek for the current position without moving it; a failed seek or a zero
    // count never counts as an overlap.
    const std::int64_t at = previous_.seek(h, 0, platform::SeekFrom::current);
    if (at < 0 || count == 0) return false;
    const auto first = static_cast<std::uint64_t>(at);
    const std::uint64_t end = first + count;
    // The ranges are half-open. With [35,36) held, 4 bytes at 32 span [32,36) and are refused; 4
    // bytes at 36 span [36,40) and pass, since 36 < 36 is false.
    return std::any_of(held_.begin(), held_.end(), [&](const Held &range) {
        return range.handle != h && range.first < end && first < range.end;
    });
}

namespace {

// lastError() names the last failure: a forwarded call that fails replaces a refusal.
template <typename Result>
Result forwarded(bool &lastRefused, Result result, Result failure) {
    // Only a failure clears the flag; a success leaves it as it was, so lastError still names an
    // earlier refusal.
    if (result == failure) lastRefused = false;
    return result;
}

}  // namespace

std::int64_t MandatoryLocks::seek(FileHandle h, std::int64_t offset, platform::SeekFrom from) {
    return forwarded<std::int64_t>(active->lastRefused_, active->previous_.seek(h, offset, from), -1);
}

std::int32_t MandatoryLocks::read(FileHandle h, void *buffer, std::uint32_t count) {
    // The refusal comes before anything is forwarded, so the file pointer stays put and no byte
    // moves.
    if (active->heldElsewhere(h, count)) {
        active->lastRefused_ = true;
        ++active->refused_;
        return -1;
    }
    return forwarded<std::int32_t>(active->lastRefused_, active->previous_.read(h, buffer, count), -1);
}

std::int32_t MandatoryLocks::write(FileHandle h, const void *buffer, std::uint32_t count) {
    if (active->heldElsewhere(h, count)) {
        active->lastRefused_ = true;
        ++active->refused_;
        return -1;
    }
    return forwarded<std::int32_t>(active->lastRefused_, active->previous_.write(h, buffer, count), -1);
}

std::int64_t MandatoryLocks::size(FileHandle h) {
    return forwarded<std::int64_t>(active->lastRefused_, active->previous_.size(h), -1);
}

bool MandatoryLocks::setEndOfFile(FileHandle h) {
    return forwarded(active->lastRefused_, active->previous_.setEndOfFile(h), false);
}

bool MandatoryLocks::flush(FileHandle h) {
    return forwarded(active->lastRefused_, active->previous_.flush(h), false);
}

bool MandatoryLocks::lock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (!forwarded(active->lastRefused_, active->previous_.lock(h, offset, length), false)) return false;
    // The range is recorded only once the wrapped lock has succeeded; widening to 64 bits keeps
    // offset plus length from wrapping.
    active->held_.push_back({h, offset, std::uint64_t{offset} + length});
    return true;
}

bool MandatoryLocks::unlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (!forwarded(active->lastRefused_, active->previous_.unlock(h, offset, length), false)) return false;
    auto &held = active->held_;
    const auto found = std::find_if(held.begin(), held.end(), [&](const Held &range) {
        // Only an exact match of handle, start and end is removed, and only one record at a time;
        // unlocking part of a range leaves its record held.
        return range.handle == h && range.first == offset && range.end == offset + length;
    });
    if (found != held.end()) held.erase(found);
    return true;
}

std::uint32_t MandatoryLocks::lastError() {
    // kLockHeld is ERROR_LOCK_VIOLATION on Windows and EAGAIN on POSIX.
    if (active->lastRefused_) return system_error::kLockHeld;
    return active->previous_.lastError();
}

}  // namespace stasis::test
