// The compress's reads of the source file: a window of the file in a heap buffer of its own, filled
// with one read call at a time, bypassing the source's Fsbuf. The copy takes most records in the
// source's order, one after the other; a window much larger than the Fsbuf's buffer reads each
// page once in a few large reads, where records taken one by one through the Fsbuf read the pages
// around each record that crosses the buffer's end anew.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::maint {

class SourceWindow {
public:
    // The window's size: large reads, and the memory of a few tables' worth of records.
    static constexpr std::uint32_t kBytes = 1u << 20;
    // The most a caller asks for at once: a record longer than this is taken in pieces.
    static constexpr std::uint32_t kMostAtOnce = kBytes / 2;

    // Writes back the source's dirty bytes, which the window's reads would not see, and takes the
    // window's memory. Check ready() and status().
    explicit SourceWindow(StasisFsbuf *source);
    SourceWindow(const SourceWindow &) = delete;
    SourceWindow &operator=(const SourceWindow &) = delete;

    // Whether the window can be used: the source has a file, its write-back succeeded and the
    // memory was there. When not, the caller reads through the source's Fsbuf as before.
    bool ready() const { return bytes_ != nullptr && status_ == STASIS_OK; }
    // The write-back's status: 0, or the failure the caller reports as a write-back through the
    // Fsbuf would have.
    std::int32_t status() const { return status_; }

    // The `count` bytes (at most kMostAtOnce) at file position `position`, read into the window
    // when it does not hold them all; valid until the next call. Null when the read failed or the
    // file ends before them; failure() then tells which.
    const std::uint8_t *bytesAt(std::uint32_t position, std::uint32_t count);
    // Why the last bytesAt gave null: -7 when another handle's lock refused the read, else -1.
    std::int32_t failure() const { return failure_; }

    // Whether the window holds the `count` bytes at `position` (bytesAt would read nothing).
    bool holds(std::uint32_t position, std::uint32_t count) const {
        return position >= start_ && std::uint64_t{position} + count <= std::uint64_t{start_} + valid_;
    }

private:
    struct HeapFree {
        void operator()(std::uint8_t *block) const { platform::heapFree(block); }
    };
    bool fill(std::uint32_t position, std::uint32_t count);

    StasisFsbuf *source_;
    std::unique_ptr<std::uint8_t[], HeapFree> bytes_;
    std::int32_t status_ = STASIS_OK;
    std::int32_t failure_ = STASIS_E_READ;
    std::uint32_t start_ = 0;         // the file position of bytes_[0]
    std::uint32_t valid_ = 0;         // the bytes read there
    std::uint32_t lastRead_ = 0;      // the size of the last read, which a read going on forward doubles
};

}  // namespace stasis::maint
