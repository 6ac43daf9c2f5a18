#include "refhost/block_snapshot.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace refhost {

namespace {

constexpr std::uint32_t kFlagWord = offsetof(StasisStobBlock, recPos);

// The flag word and the blockSize bytes after it (12 or 20): a block of a table with 12-byte
// records has no alternate pair, and the bytes after its primary pair belong to the next block.
std::uint32_t blockBytes(const TableBuilder &table) {
    return std::min<std::uint32_t>(kFlagWord + table.headerRecord().blockSize, sizeof(StasisStobBlockAlt));
}

}  // namespace

void BlockSnapshot::keepEntry(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block == nullptr) return;
    const std::uint32_t bytes = blockBytes(table);
    Saved saved{block, bytes, {}};
    std::memcpy(saved.content.data(), block, bytes);
    entries_.push_back(saved);
}

void BlockSnapshot::clearEntry(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block != nullptr) std::memset(static_cast<void *>(block), 0, blockBytes(table));
}

void BlockSnapshot::take(const TableBuilder &table) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    const StasisTableHeader &header = table.headerRecord();
    const std::uint32_t bytes = blockBytes(table);
    const std::size_t each = sizeof(StasisStobBlock *) + bytes;
    // Room for every entry, in use or not, left uninitialised: its pages are touched only as far
    // as they are filled.
    const std::size_t entries = std::size_t(std::max(header.posCount, 0)) + std::size_t(std::max(header.negCount, 0)) + 2;
    Table &kept = tables_.emplace_back(Table{bytes, std::make_unique_for_overwrite<std::uint8_t[]>(entries * each), 0});
    std::uint8_t *out = kept.packed.get();
    const auto keep = [&](StasisStobBlock *block) {
        if (block == nullptr || (block->flags & STASIS_STOB_V) == 0) return;
        std::memcpy(out, &block, sizeof block);
        std::memcpy(out + sizeof block, block, bytes);
        out += each;
    };
    // One side's magnitudes first..last (fi = m, or ~m on the negative side). A block page holds
    // the blocks of one page's magnitudes at the stride (the flag word and blockSize bytes): the
    // address is asked for at the first block of each page, the others follow from it.
    const std::uint32_t stride = kFlagWord + header.blockSize;
    const auto keepSide = [&](bool negative, std::int32_t first, std::int32_t last) {
        auto *block = static_cast<std::uint8_t *>(nullptr);
        for (std::int32_t m = first; m <= last; ++m) {
            if (m == first || (static_cast<std::uint32_t>(m) & header.mask) == 0)
                block = reinterpret_cast<std::uint8_t *>(fi2fb(stoc, negative ? ~m : m));
            else if (block != nullptr)
                block += stride;
            keep(reinterpret_cast<StasisStobBlock *>(block));
        }
    };
    // Entries 0 and -1 have pages only when they are in use.
    keepSide(false, (header.tableFlags & STASIS_TABLE_S) != 0 ? 0 : 1, header.posCount);
    keepSide(true, (header.tableFlags & STASIS_TABLE_K) != 0 ? 0 : 1, header.negCount);
    kept.used = static_cast<std::size_t>(out - kept.packed.get());
}

void BlockSnapshot::restore() const {
    for (const Table &table : tables_) {
        const std::size_t each = sizeof(StasisStobBlock *) + table.bytes;
        for (std::size_t at = 0; at < table.used; at += each) {
            StasisStobBlock *block = nullptr;
            std::memcpy(&block, table.packed.get() + at, sizeof block);
            std::memcpy(block, table.packed.get() + at + sizeof block, table.bytes);
        }
    }
    for (const Saved &saved : entries_) std::memcpy(saved.block, saved.content.data(), saved.bytes);
}

}  // namespace refhost
