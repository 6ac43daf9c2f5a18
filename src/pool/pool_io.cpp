#include "pool/pool_io.h"

namespace stasis::pool {

namespace {

// A damaged position near 4 GiB would make the range wrap around to the start of the file.
bool withinFile(std::uint32_t position, std::uint32_t count) {
    return std::uint64_t{position} + count <= std::uint64_t{0xFFFFFFFFu} + 1;
}

}  // namespace

std::int32_t readAt(StasisFsbuf *fsbuf, std::uint32_t position, void *to, std::uint32_t count) {
    if (!withinFile(position, count)) return STASIS_E_READ;
    if (const std::int32_t s = FsbufDirectPosition(fsbuf, position); s != STASIS_OK) return s;
    const std::int32_t read = FsbufDirectRead(fsbuf, to, 0, count);
    // A read refused by another handle's lock (Windows) is -7, for the caller to try again.
    if (read < 0) return read;
    return static_cast<std::uint32_t>(read) == count ? STASIS_OK : STASIS_E_READ;
}

std::int32_t writeAt(StasisFsbuf *fsbuf, std::uint32_t position, const void *from, std::uint32_t count) {
    if (!withinFile(position, count)) return STASIS_E_WRITE;
    if (const std::int32_t s = FsbufDirectPosition(fsbuf, position); s != STASIS_OK) return s;
    const std::int32_t written = FsbufDirectWrite(fsbuf, from, 0, count);
    return written >= 0 && static_cast<std::uint32_t>(written) == count ? STASIS_OK : STASIS_E_WRITE;
}

}  // namespace stasis::pool
