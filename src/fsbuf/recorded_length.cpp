// The recorded file length. Both sub-commands leave the stream at offset 20 with an empty buffer
// and the file pointer four bytes further on.
#include <array>

#include "fsbuf/fsbuf.h"
#include "fsbuf/recorded_length.h"
#include "layout/byte_order.h"
#include "layout/file_head.h"

namespace stasis::fsbuf {

namespace {

using LengthBytes = std::array<std::uint8_t, layout::kRecordedLengthBytes>;

// Takes the stream size, then writes back, empties and positions at offset 20.
std::int32_t sizeThenPositionAtWord(StasisFsbuf *fsbuf, std::uint32_t &size) {
    // A failed write-back must not pass for a size of 0 and be recorded or compared as one.
    if (streamSize(fsbuf, size) != STASIS_OK) return STASIS_E_FLUSH;
    const std::int32_t positioned = FsbufDirectPosition(fsbuf, layout::kRecordedLengthOffset);
    // A memory-only record has no file word; the transfer that follows reports that.
    if (positioned != STASIS_OK && hasFile(fsbuf)) return positioned;
    return STASIS_OK;
}

}  // namespace

std::int32_t recordStreamLength(StasisFsbuf *fsbuf) {
    std::uint32_t size = 0;
    if (const std::int32_t status = sizeThenPositionAtWord(fsbuf, size); status != STASIS_OK)
        return status;
    LengthBytes bytes{};
    layout::storeLE32(bytes.data(), size);
    // A short write would leave a torn length behind: only the whole word counts.
    return movedAll(writemem(fsbuf, bytes.data(), bytes.size()), bytes.size()) ? STASIS_OK
                                                                                : STASIS_E_WRITE;
}

std::int32_t checkRecordedLength(StasisFsbuf *fsbuf) {
    std::uint32_t size = 0;
    if (const std::int32_t status = sizeThenPositionAtWord(fsbuf, size); status != STASIS_OK)
        return status;
    LengthBytes bytes{};
    // A file too short to hold the word reads fewer than four bytes: no word to compare.
    if (!movedAll(readmem(fsbuf, bytes.data(), bytes.size()), bytes.size())) return STASIS_E_READ;
    const std::uint32_t recorded = layout::loadLE32(bytes.data());
    if (recorded == 0) return STASIS_E_LENGTH_ZERO;
    return recorded == size ? STASIS_OK : STASIS_E_LENGTH_MISMATCH;
}

}  // namespace stasis::fsbuf
