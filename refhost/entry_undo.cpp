#include "refhost/entry_undo.h"

#include "stasis32v45.h"

namespace refhost {

EntryUndo::EntryUndo(Database &database, std::int32_t fi) : database_(database), fi_(fi) {
    TableBuilder &data = database.data();
    data_.posCount = data.headerRecord().posCount;
    data_.negCount = data.headerRecord().negCount;
    keep(data, fi, data_);
    if (const TableBuilder *held = database.heldTable(fi)) {
        heldTable_ = true;
        held_.posCount = held->headerRecord().posCount;
        held_.negCount = held->headerRecord().negCount;
        for (std::int32_t i = 1; i <= held_.posCount; ++i) keep(*held, i, held_);
    }
}

void EntryUndo::keep(const TableBuilder &table, std::int32_t fi, TableState &state) {
    // An entry past the count may have no page: it has nothing to keep and is emptied on restore.
    if (fi < 1 || fi > table.headerRecord().posCount) return;
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    state.blocks.keepEntry(table, fi);
    state.cached.emplace_back(fi, StpStocCacheCtrl(stoc, fi, 0, STASIS_CACHE_READ, 0));
}

void EntryUndo::putBack(TableBuilder &table, TableState &state) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    // The cached values first: storing one sets the flags C and F, which the blocks then put back.
    for (const auto &[fi, value] : state.cached) StpStocCacheCtrl(stoc, fi, value, STASIS_CACHE_STORE, 0);
    state.blocks.restore();
    // Entries the store brought into range had no block before: empty again.
    for (std::int32_t fi = state.posCount + 1; fi <= table.headerRecord().posCount; ++fi)
        BlockSnapshot::clearEntry(table, fi);
    table.setCounts(state.posCount, state.negCount);
}

void EntryUndo::restore() {
    TableBuilder *held = database_.heldTable(fi_);
    if (heldTable_ && held != nullptr) putBack(*held, held_);
    if (!heldTable_ && held != nullptr) database_.releaseTable(fi_);
    putBack(database_.data(), data_);
}

}  // namespace refhost
