// The pass routines of the save. Each rewrites the stob record of one stob with FreezeStob.
//
// A routine whose record write fails puts the stob's block back as it found it (flags and
// positions), so that the stob is handled again when the pass is repeated: a stob that kept its
// exchanged positions and lost D while its record in the file still carried D would never be
// rewritten, and an open after a later save would resolve it to its former value.

#include "maint/save_passes.h"

#include <utility>

#include "host/binding.h"
#include "maint/record_runs.h"
#include "table/stoc.h"

namespace {

using stasis::stoc::alternate;
using stasis::stoc::hasAlternatePair;
using stasis::stoc::headerOf;
using stasis::stoc::statusOf;

bool acts(const StasisStobBlock *block, std::uint8_t flag) {
    return (block->flags & STASIS_STOB_V) != 0 && (block->flags & flag) != 0;
}

// Only 20-byte blocks have the alternate pair; in a 12-byte block its fields would be the next
// block's bytes, so O there names nothing and every pass keeps to the primary pair.
bool usesAlternatePair(const StasisStoc *stoc, const StasisStobBlock *block) {
    return (block->flags & STASIS_STOB_O) != 0 && hasAlternatePair(headerOf(stoc));
}

// The block's flags and the positions a pass may change, put back when the record write fails.
class BlockSnapshot {
public:
    BlockSnapshot(const StasisStoc *stoc, StasisStobBlock *block)
        : block_(block), wide_(hasAlternatePair(headerOf(stoc))), flags_(block->flags),
          valPos_(block->valPos), valPosNew_(block->valPosNew) {
        if (wide_) {
            altPos_ = alternate(block)->altPos;
            altPosNew_ = alternate(block)->altPosNew;
        }
    }
    void restore() const {
        block_->flags = flags_;
        block_->valPos = valPos_;
        block_->valPosNew = valPosNew_;
        if (wide_) {
            alternate(block_)->altPos = altPos_;
            alternate(block_)->altPosNew = altPosNew_;
        }
    }

private:
    StasisStobBlock *block_;
    bool wide_;
    std::uint8_t flags_;
    std::uint32_t valPos_, valPosNew_;
    std::uint32_t altPos_ = 0, altPosNew_ = 0;
};

// Writes the record; on failure the block is put back as `before` saw it.
std::int32_t writeOrRestore(StasisStoc *stoc, StasisStobBlock *block, const BlockSnapshot &before) {
    const std::int32_t s = stasis::maint::writeRecordInRun(stoc, block);
    if (s < 0) before.restore();
    return s;
}

void clearFlag(StasisStobBlock *block, std::uint8_t flag) {
    block->flags = static_cast<std::uint8_t>(block->flags & ~flag);
}

}  // namespace

extern "C" int32_t STASIS_STDCALL Save1(StasisStoc *stoc, int32_t, StasisStobBlock *block, StasisFsbuf *) {
    if (!acts(block, STASIS_STOB_D)) return 0;
    const BlockSnapshot before(stoc, block);
    StasisStatusRecord &status = statusOf(stoc);
    // Under U the new value went to the alternate pair. A 12-byte table has none (freezing under U
    // refuses it), so its stobs stay on the primary pair.
    const bool moves = (status.mode & STASIS_MODE_U) != 0 && hasAlternatePair(headerOf(stoc));
    if (moves) block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_O);
    if (const std::int32_t s = writeOrRestore(stoc, block, before); s < 0) return s;
    // H says that a stob was moved, so it is set once the moved stob's record is written.
    if (moves) status.mode = static_cast<std::uint16_t>(status.mode | STASIS_MODE_H);
    return 0;
}

extern "C" int32_t STASIS_STDCALL Save2(StasisStoc *stoc, int32_t, StasisStobBlock *block, StasisFsbuf *) {
    if (!acts(block, STASIS_STOB_D)) return 0;
    const BlockSnapshot before(stoc, block);
    if (usesAlternatePair(stoc, block))
        std::swap(alternate(block)->altPos, alternate(block)->altPosNew);
    else
        std::swap(block->valPos, block->valPosNew);
    clearFlag(block, STASIS_STOB_D);
    return writeOrRestore(stoc, block, before);
}

namespace stasis::maint {

std::int32_t STASIS_STDCALL Save3(StasisStoc *stoc, std::int32_t, StasisStobBlock *block, StasisFsbuf *) {
    if (!acts(block, STASIS_STOB_O)) return 0;
    const BlockSnapshot before(stoc, block);
    if (hasAlternatePair(headerOf(stoc))) {
        StasisStobBlockAlt *alt = alternate(block);
        std::swap(alt->valPos, alt->altPos);
        std::swap(alt->valPosNew, alt->altPosNew);
    }
    clearFlag(block, STASIS_STOB_O);
    return writeOrRestore(stoc, block, before);
}

std::int32_t STASIS_STDCALL SaveDrop(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *) {
    if (!acts(block, STASIS_STOB_O)) return 0;
    const BlockSnapshot before(stoc, block);
    clearFlag(block, STASIS_STOB_O);
    if (const std::int32_t s = writeOrRestore(stoc, block, before); s < 0) return s;
    // The cached value is the alternate version: let it go, so that the next access reads the
    // primary committed value from the file.
    fi2val(stoc, fi, host::nilObj());
    clearFlag(block, STASIS_STOB_C);
    return 0;
}

std::int32_t STASIS_STDCALL SaveClean(StasisStoc *stoc, std::int32_t, StasisStobBlock *block, StasisFsbuf *) {
    if (!acts(block, STASIS_STOB_O)) return 0;
    const std::uint8_t flags = block->flags;
    clearFlag(block, STASIS_STOB_O | STASIS_STOB_D);
    const std::int32_t s = writeRecordInRun(stoc, block);
    block->flags = flags;
    return s;
}

}  // namespace stasis::maint
