/*
 * Reads a stob's record straight from the file, reduces it and the in-memory block to a RecordForm
 * each, and accepts the record when it equals the memory form or a form that undoing pass 2, pass
 * 3 or both would give. formInMemory and formInFile build the two sides, reading the alternate
 * members only in a wide table. beforePass2 and beforePass3 each undo one pass, leftByOwnSave
 * chooses which comparisons apply, and CheckOwnSaveRecord is the walk callback that joins them.
 */
#include "maint/own_save_check.h"

#include <array>
#include <utility>

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "layout/byte_order.h"
#include "layout/stob_record.h"
#include "table/stoc.h"

namespace stasis::maint {

namespace {

using stoc::alternate;
using stoc::hasAlternatePair;
using stoc::headerOf;

// What a record says of a stob, as far as the check compares it.
struct RecordForm {
    bool dirty = false;      // D
    bool alternate = false;  // O
    std::uint32_t valPos = 0, valPosNew = 0, altPos = 0, altPosNew = 0;

    // The defaulted equality compares all six members, so in a narrow table both builders must
    // leave altPos and altPosNew at 0.
    bool operator==(const RecordForm &) const = default;
};

RecordForm formInMemory(StasisStobBlock *block, bool wide) {
    RecordForm form;
    form.dirty = (block->flags & STASIS_STOB_D) != 0;
    form.alternate = (block->flags & STASIS_STOB_O) != 0;
    form.valPos = block->valPos;
    form.valPosNew = block->valPosNew;
    if (wide) {
        form.altPos = alternate(block)->altPos;
        form.altPosNew = alternate(block)->altPosNew;
    }
    return form;
}

RecordForm formInFile(const std::uint8_t *bytes, bool wide) {
    const auto &record = *reinterpret_cast<const layout::StobRecord *>(bytes);
    RecordForm form;
    form.dirty = (record.flags & STASIS_STOB_D) != 0;
    form.alternate = (record.flags & STASIS_STOB_O) != 0;
    // The file holds positions big-endian, and loadBE32 turns them into values comparable with
    // memory's.
    form.valPos = layout::loadBE32(record.valPos);
    form.valPosNew = layout::loadBE32(record.valPosNew);
    if (wide) {
        form.altPos = layout::loadBE32(record.altPos);
        form.altPosNew = layout::loadBE32(record.altPosNew);
    }
    return form;
}

// The form before pass 2 committed the stob: D set, its pair not yet exchanged.
RecordForm beforePass2(RecordForm form, bool wide) {
    form.dirty = true;
    // With memory valPos 100 and valPosNew 200, the record before pass 2 read valPos 200 and
    // valPosNew 100.
    if (form.alternate && wide)
        std::swap(form.altPos, form.altPosNew);
    else
        std::swap(form.valPos, form.valPosNew);
    return form;
}

// The form before pass 3 promoted the alternate version: O set, the pairs not yet exchanged.
RecordForm beforePass3(RecordForm form) {
    form.alternate = true;
    std::swap(form.valPos, form.altPos);
    std::swap(form.valPosNew, form.altPosNew);
    return form;
}

bool leftByOwnSave(const RecordForm &memory, const RecordForm &file, bool wide) {
    // New members are not compared, because a store after the failed save may have moved them.
    if (memory.dirty)
        return file.alternate == memory.alternate && file.valPos == memory.valPos && file.altPos == memory.altPos;
    if (file == memory || file == beforePass2(memory, wide)) return true;
    // Undoing pass 3 sets O, so it can only explain a wide stob whose O is clear in memory.
    if (!wide || memory.alternate) return false;
    const RecordForm unpromoted = beforePass3(memory);
    return file == unpromoted || file == beforePass2(unpromoted, wide);
}

}  // namespace

std::int32_t STASIS_STDCALL CheckOwnSaveRecord(StasisStoc *stoc, std::int32_t, StasisStobBlock *block,
                                               StasisFsbuf *) {
    if ((block->flags & STASIS_STOB_V) == 0 || block->recPos == 0) return 0;
    const bool wide = hasAlternatePair(headerOf(stoc));
    const std::uint32_t size = wide ? layout::kLongStobRecord : layout::kShortStobRecord;
    // The zeroed buffer fits a long record, and a narrow read fills only its prefix.
    std::array<std::uint8_t, layout::kLongStobRecord> bytes{};
    if (const std::int32_t s = fsbuf::readDirectAt(host::record<StasisFsbuf>(stoc->fsbuf), block->recPos, bytes.data(), size);
        s != STASIS_OK)
        return s;
    // A missing record mark means the record is not one this save wrote.
    if (bytes[0] != layout::kStobRecordMark) return STASIS_E_UNCOMMITTED;
    return leftByOwnSave(formInMemory(block, wide), formInFile(bytes.data(), wide), wide) ? STASIS_OK
                                                                                           : STASIS_E_UNCOMMITTED;
}

}  // namespace stasis::maint
