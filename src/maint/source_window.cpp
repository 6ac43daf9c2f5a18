#include "maint/source_window.h"

#include <algorithm>

#include "fsbuf/fsbuf.h"

namespace stasis::maint {

namespace {

// The first read after a jump: the pages around a record or two, not a whole window, for the
// readers that jump between records spread over the file.
constexpr std::uint32_t kJumpRead = 16384;

}  // namespace

SourceWindow::SourceWindow(StasisFsbuf *source) : source_(source) {
    if (!fsbuf::hasFile(source)) return;
    if (fsbuf::flushbuf(source, false) != STASIS_OK) {
        status_ = STASIS_E_FLUSH;
        return;
    }
    bytes_.reset(static_cast<std::uint8_t *>(platform::heapAllocate(kBytes)));
}

const std::uint8_t *SourceWindow::bytesAt(std::uint32_t position, std::uint32_t count) {
    if (!holds(position, count) && !fill(position, count)) return nullptr;
    return bytes_.get() + (position - start_);
}

bool SourceWindow::fill(std::uint32_t position, std::uint32_t count) {
    failure_ = STASIS_E_READ;
    if (count > kMostAtOnce) return false;
    const std::uint64_t end = std::uint64_t{start_} + valid_;
    // Going on forward from the bytes held (the copy's usual case) reads twice as much as last
    // time, up to the window; anything else starts again with a short read.
    const bool forward = valid_ != 0 && position >= start_ && position < end + kBytes;
    // The read starts at the bytes asked for, not at the page around them: a protocol lock byte
    // before them (Windows refuses reads of a byte another handle locks) is never read, and one
    // after them ends the read.
    std::uint32_t asked = forward ? std::min(kBytes, std::max(2 * lastRead_, kJumpRead)) : kJumpRead;
    asked = std::min(std::max(asked, count), kBytes);
    valid_ = 0;
    const std::int32_t read = fsbuf::readDirectUpTo(source_, position, bytes_.get(), asked, count);
    failure_ = read < 0 ? read : STASIS_E_READ;
    if (read < 0) return false;
    start_ = position;
    valid_ = static_cast<std::uint32_t>(read);
    lastRead_ = asked;
    return valid_ >= count;
}

}  // namespace stasis::maint
