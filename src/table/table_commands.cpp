// "gi", "gg", "gs" and "bg". These commands are the host's way of setting up and inspecting a
// table without a primitive call, so they read only what the arguments name and check that it
// lies inside the host objects involved.

#include "table/table_commands.h"

#include <cstddef>

#include "host/host_object.h"
#include "table/stoc.h"
#include "stasis32v45/commands.h"

namespace stasis::stoc {

namespace {

constexpr std::uint32_t kLargestPageSize = 32768;
constexpr std::uint32_t kShortStride = 16;  // 12-byte blocks
constexpr std::uint32_t kLongStride = 24;   // 20-byte blocks

bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// log2 P: the halvings of P that leave a non-zero value.
std::uint16_t halvingsToOne(std::uint32_t pageSize) {
    std::uint16_t shift = 0;
    for (std::uint32_t p = pageSize >> 1; p != 0; p >>= 1) ++shift;
    return shift;
}

// True when header word `word` lies wholly inside the header object: "gs" with a word number the
// header does not have would otherwise write into whatever follows it in the host's memory.
bool headerWordInside(HostWord header, std::uint32_t word) {
    return 4 * std::size_t{word} + 4 <= host::objectSize(header);
}

// fi's stob block when its directory word and page exist and the page holds the whole block;
// otherwise nullptr.
const StasisStobBlock *existingBlock(HostWord stocWord, std::int32_t fi) {
    const auto *stoc = host::record<StasisStoc>(stocWord);
    const StasisTableHeader &header = headerOf(stoc);
    const EntryPlace place = placeOf(header, fi);
    const std::size_t directoryWord =
        STASIS_STOC_PAGES + 4 * std::size_t{place.page} + (place.negative ? 1 : 0);
    if (directoryWord >= host::objectSize(stocWord)) return nullptr;
    const HostWord page = blockPageOf(stoc, place);
    if (!host::isByteObject(page)) return nullptr;
    const std::size_t stride = strideOf(header);
    if ((std::size_t{place.slot} + 1) * stride > host::objectSize(page)) return nullptr;
    return blockAt(stoc, header, place);
}

}  // namespace

std::int32_t setTableGeometry(HostWord headerWord, HostWord pageSize, HostWord blockStride) {
    if (!isPowerOfTwo(pageSize) || pageSize > kLargestPageSize) return 0;
    if (blockStride != kShortStride && blockStride != kLongStride) return 0;
    auto &header = *host::record<StasisTableHeader>(headerWord);
    // P = 32768 does not fit directCount's 16 signed bits and reads back as -32768: the addressing
    // then takes page 0 through the shift as well, with the same result.
    header.directCount = static_cast<std::int16_t>(pageSize);
    header.shift = halvingsToOne(pageSize);
    header.mask = static_cast<std::uint16_t>(pageSize - 1);
    header.negThreshold = static_cast<std::int16_t>(-static_cast<std::int32_t>(pageSize));
    header.blockSize = static_cast<std::uint16_t>(blockStride - 4);
    return 0;
}

std::int32_t readHeaderWord(HostWord stoc, HostWord word) {
    const HostWord header = host::record<StasisStoc>(stoc)->header;
    const auto n = static_cast<std::uint16_t>(word);
    if (!headerWordInside(header, n)) return 0;
    return static_cast<std::int32_t>(host::loadWord(host::body(header) + 4 * std::size_t{n}));
}

std::int32_t writeHeaderWord(HostWord stoc, HostWord word, HostWord value) {
    const HostWord header = host::record<StasisStoc>(stoc)->header;
    const auto n = static_cast<std::uint16_t>(word);
    if (!headerWordInside(header, n)) return 0;
    std::byte *at = host::body(header) + 4 * std::size_t{n};
    const std::uint32_t previous = host::loadWord(at);
    host::storeWord(at, value);
    return static_cast<std::int32_t>(previous);
}

std::int32_t readBlockField(HostWord stoc, HostWord fiWord, HostWord selector) {
    const auto fi = static_cast<std::int32_t>(fiWord);
    const auto field = static_cast<std::uint16_t>(selector);
    if (field == STASIS_BLOCK_IS_NEGATIVE) return fi < 0 ? 1 : 0;
    if (field == STASIS_BLOCK_MAGNITUDE) return fi >= 0 ? fi : static_cast<std::int32_t>(negativeMagnitude(fi));
    if (field > STASIS_BLOCK_ALT_POS_NEW) return 0;

    const StasisStobBlock *block = existingBlock(stoc, fi);
    if (block == nullptr) return 0;
    const auto *alt = reinterpret_cast<const StasisStobBlockAlt *>(block);
    const bool hasAlt = hasAlternatePair(headerOf(host::record<StasisStoc>(stoc)));
    switch (field) {
    case STASIS_BLOCK_FLAGS: return block->flags;
    case STASIS_BLOCK_REC_POS: return static_cast<std::int32_t>(block->recPos);
    case STASIS_BLOCK_VAL_POS: return static_cast<std::int32_t>(block->valPos);
    case STASIS_BLOCK_VAL_POS_NEW: return static_cast<std::int32_t>(block->valPosNew);
    case STASIS_BLOCK_ALT_POS: return hasAlt ? static_cast<std::int32_t>(alt->altPos) : 0;
    case STASIS_BLOCK_ALT_POS_NEW: return hasAlt ? static_cast<std::int32_t>(alt->altPosNew) : 0;
    default: return 0;
    }
}

std::int32_t readEntry0Record(HostWord stocWord, HostWord n, HostWord position) {
    if (static_cast<std::int32_t>(n) != -1) return 0;
    auto *stoc = host::record<StasisStoc>(stocWord);
    headerOf(stoc).tableFlags = STASIS_TABLE_S;
    // Entry 0 lives on page 0, which every table has.
    StasisStobBlock *block = blockOf(stoc, 0);
    block->recPos = position;
    // The thaw's result is not the command's. A read that another handle's lock refused (Windows;
    // the first stob record of a compacted file covers the append lock at 35) leaves -7 in `code`,
    // so that the host tells "try again" from a record that is not there.
    if (ThawStobFi(stoc, 0, block, nullptr) == STASIS_E_LOCK) statusOf(stoc).code = STASIS_E_LOCK;
    return 0;
}

}  // namespace stasis::stoc
