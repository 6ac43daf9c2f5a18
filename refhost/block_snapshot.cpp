#include "refhost/block_snapshot.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace refhost {

namespace {

// Calls `visit` with the block of every entry of the table in use, in one fixed order.
template <typename Visit>
void forEachBlockInUse(StasisStoc *stoc, const StasisTableHeader &header, Visit &&visit) {
    const auto each = [&](std::int32_t fi) {
        StasisStobBlock *block = fi2fb(stoc, fi);
        if (block != nullptr && (block->flags & STASIS_STOB_V) != 0) visit(block);
    };
    // Entries 0 and -1 have pages only when they are in use.
    if ((header.tableFlags & STASIS_TABLE_S) != 0) each(0);
    for (std::int32_t fi = 1; fi <= header.posCount; ++fi) each(fi);
    if ((header.tableFlags & STASIS_TABLE_K) != 0) each(-1);
    for (std::int32_t fi = -2; fi >= -1 - header.negCount; --fi) each(fi);
}

// A 32-bit field as the difference from `previous`, folded so that small steps either way are
// small numbers.
std::uint32_t zigzag(std::uint32_t value, std::uint32_t previous) {
    const auto step = static_cast<std::int32_t>(value - previous);
    return (static_cast<std::uint32_t>(step) << 1) ^ static_cast<std::uint32_t>(step >> 31);
}

std::uint32_t unzigzag(std::uint32_t folded, std::uint32_t previous) {
    const std::uint32_t step = (folded >> 1) ^ (0u - (folded & 1u));
    return previous + step;
}

// The position fields of a block, by offset: recPos, valPos, valPosNew and, in 20-byte blocks,
// the alternate pair.
constexpr std::size_t kFieldOffsets[] = {offsetof(StasisStobBlockAlt, recPos), offsetof(StasisStobBlockAlt, valPos),
                                         offsetof(StasisStobBlockAlt, valPosNew), offsetof(StasisStobBlockAlt, altPos),
                                         offsetof(StasisStobBlockAlt, altPosNew)};
constexpr std::size_t kFieldCount = std::size(kFieldOffsets);
std::size_t fieldsIn(const StasisTableHeader &header) { return header.blockSize == 20 ? kFieldCount : 3; }

std::uint32_t fieldOf(const StasisStobBlock *block, std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t *>(block) + kFieldOffsets[i], 4);
    return v;
}

void setFieldOf(StasisStobBlock *block, std::size_t i, std::uint32_t v) {
    std::memcpy(reinterpret_cast<std::uint8_t *>(block) + kFieldOffsets[i], &v, 4);
}

// The flag word and the blockSize bytes after it (12 or 20): a block of a table with 12-byte
// records has no alternate pair, and the bytes after its primary pair belong to the next block.
std::uint32_t blockBytes(const TableBuilder &table) {
    constexpr std::uint32_t kFlagWord = offsetof(StasisStobBlock, recPos);
    return std::min<std::uint32_t>(kFlagWord + table.headerRecord().blockSize, sizeof(StasisStobBlockAlt));
}

}  // namespace

void BlockSnapshot::keepEntry(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block == nullptr) return;
    Entry entry{block, blockBytes(table), {}};
    std::memcpy(entry.content.data(), block, entry.bytes);
    entries_.push_back(entry);
}

void BlockSnapshot::clearEntry(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block != nullptr) std::memset(static_cast<void *>(block), 0, blockBytes(table));
}

void BlockSnapshot::take(const TableBuilder &table) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    const StasisTableHeader &header = table.headerRecord();
    tables_.push_back({stoc, &header});
    const std::size_t fields = fieldsIn(header);
    // Packs every block into `put`: counted first, so that the copy is allocated once, at its size.
    const auto pack = [&](auto &&put) {
        std::uint32_t previous[kFieldCount] = {};
        forEachBlockInUse(stoc, header, [&](StasisStobBlock *block) {
            put(block->flags);
            for (std::size_t i = 0; i < fields; ++i) {
                const std::uint32_t field = fieldOf(block, i);
                std::uint32_t n = zigzag(field, previous[i]);
                for (; n >= 0x80; n >>= 7) put(static_cast<std::uint8_t>(n | 0x80));
                put(static_cast<std::uint8_t>(n));
                previous[i] = field;
            }
        });
    };
    std::size_t bytes = 0;
    pack([&bytes](std::uint8_t) { ++bytes; });
    packed_.reserve(packed_.size() + bytes);
    pack([this](std::uint8_t byte) { packed_.push_back(byte); });
}

void BlockSnapshot::restore() const {
    for (const Entry &entry : entries_) std::memcpy(entry.block, entry.content.data(), entry.bytes);
    const std::uint8_t *in = packed_.data();
    for (const Taken &taken : tables_) {
        const std::size_t fields = fieldsIn(*taken.header);
        std::uint32_t previous[kFieldCount] = {};
        forEachBlockInUse(taken.stoc, *taken.header, [&](StasisStobBlock *block) {
            block->flags = *in++;
            for (std::size_t i = 0; i < fields; ++i) {
                std::uint32_t folded = 0;
                for (unsigned shift = 0;; shift += 7) {
                    const std::uint8_t byte = *in++;
                    folded |= std::uint32_t{byte & 0x7Fu} << shift;
                    if ((byte & 0x80) == 0) break;
                }
                previous[i] = unzigzag(folded, previous[i]);
                setFieldOf(block, i, previous[i]);
            }
        });
    }
}

}  // namespace refhost
