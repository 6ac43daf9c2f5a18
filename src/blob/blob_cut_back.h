// Undoes a blob store that fails after it began to append: the file is cut back to the end it had
// before the store, the bytes of the store still in the Fsbuf buffer are dropped (written back
// later they would grow the file again), and the stob block gets back the positions it had.
// A store that commits calls commit(); every other way out of its scope cuts back.
//
// The cut drops the buffer rather than writing it back first as StpFsbufTruncate does: everything
// dirty in the buffer belongs to this store, since the store wrote the buffer back before it took
// the end of the file.
//
// Once the stob's record has been rewritten to name the new blob, a failed write-back or flush
// may still have put that record on the disk: the cut then writes the old record back and flushes
// it first, and cuts the blob off only when that succeeded.
#pragma once

#include <array>
#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "stasis32v45.h"

namespace stasis::stoc::blob {

class CutBackOnFailure {
public:
    CutBackOnFailure(StasisFsbuf *fsbuf, std::uint32_t formerEnd, StasisStobBlock *block)
        : fsbuf_(fsbuf), formerEnd_(formerEnd), block_(block), saved_(*block) {}
    ~CutBackOnFailure() {
        if (!committed_) cutBack();
    }
    CutBackOnFailure(const CutBackOnFailure &) = delete;
    CutBackOnFailure &operator=(const CutBackOnFailure &) = delete;

    // Called before the stob's record at `position` is rewritten to name the new blob: keeps the
    // record's bytes as the file holds them (the buffer holds nothing dirty by then). From here a
    // failed write-back or flush may have left the new record on the disk, so the cut puts these
    // bytes back before it cuts off the blob. False when they cannot be read.
    bool keepRecordAt(std::uint32_t position, std::uint32_t size) {
        if (size > oldRecord_.size()) return false;
        if (fsbuf::readDirectAt(fsbuf_, position, oldRecord_.data(), size) != STASIS_OK) return false;
        recordPosition_ = position;
        recordSize_ = size;
        return true;
    }

    void commit() { committed_ = true; }

private:
    void cutBack() {
        block_->recPos = saved_.recPos;
        block_->valPos = saved_.valPos;
        block_->valPosNew = saved_.valPosNew;
        // Nothing is left to report a failed cut to: the store reports its own failure. When the
        // old record cannot be put back for sure, the new blob stays in the file, whole: the
        // record on the disk may name it.
        if (recordSize_ != 0 && !putOldRecordBack()) return;
        (void)fsbuf::truncateStream(fsbuf_, formerEnd_, fsbuf::Buffered::discard);
    }

    // Writes the kept record back (the buffer too, where it holds those bytes) and flushes it to
    // the disk.
    bool putOldRecordBack() {
        return fsbuf::writeDirectAt(fsbuf_, recordPosition_, oldRecord_.data(), recordSize_) &&
               fsbuf::syncToDisk(fsbuf_) == STASIS_OK;
    }

    StasisFsbuf *fsbuf_;
    std::uint32_t formerEnd_;
    StasisStobBlock *block_;
    StasisStobBlock saved_;
    bool committed_ = false;
    // The stob's record before the store rewrote it; a size of 0 while it has not been rewritten.
    std::array<std::uint8_t, 20> oldRecord_{};
    std::uint32_t recordPosition_ = 0;
    std::uint32_t recordSize_ = 0;
};

}  // namespace stasis::stoc::blob
