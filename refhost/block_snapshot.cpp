#include "refhost/block_snapshot.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace refhost {

void BlockSnapshot::keep(StasisStobBlock *block, std::uint32_t bytes) {
    if (block == nullptr || (block->flags & STASIS_STOB_V) == 0) return;
    Saved saved{block, bytes, {}};
    std::memcpy(saved.content.data(), block, bytes);
    saved_.push_back(saved);
}

namespace {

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
    const std::uint32_t bytes = blockBytes(table);
    Saved saved{block, bytes, {}};
    std::memcpy(saved.content.data(), block, bytes);
    saved_.push_back(saved);
}

void BlockSnapshot::clearEntry(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block != nullptr) std::memset(static_cast<void *>(block), 0, blockBytes(table));
}

void BlockSnapshot::take(const TableBuilder &table) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    const StasisTableHeader &header = table.headerRecord();
    const std::uint32_t bytes = blockBytes(table);
    // Entries 0 and -1 have pages only when they are in use.
    if ((header.tableFlags & STASIS_TABLE_S) != 0) keep(fi2fb(stoc, 0), bytes);
    for (std::int32_t fi = 1; fi <= header.posCount; ++fi) keep(fi2fb(stoc, fi), bytes);
    if ((header.tableFlags & STASIS_TABLE_K) != 0) keep(fi2fb(stoc, -1), bytes);
    for (std::int32_t fi = -2; fi >= -1 - header.negCount; --fi) keep(fi2fb(stoc, fi), bytes);
}

void BlockSnapshot::restore() const {
    for (const Saved &saved : saved_) std::memcpy(saved.block, saved.content.data(), saved.bytes);
}

}  // namespace refhost
