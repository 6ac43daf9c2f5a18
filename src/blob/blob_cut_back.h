// Undoes a blob store that fails after it began to append: the file is cut back to the end it had
// before the store, the bytes of the store still in the Fsbuf buffer are dropped (written back
// later they would grow the file again), and the stob block gets back the positions it had.
// A store that commits calls commit(); every other way out of its scope cuts back.
//
// The cut drops the buffer rather than writing it back first as StpFsbufTruncate does: everything
// dirty in the buffer belongs to this store, since the store wrote the buffer back before it took
// the end of the file.
#pragma once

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

    void commit() { committed_ = true; }

private:
    void cutBack() {
        block_->recPos = saved_.recPos;
        block_->valPos = saved_.valPos;
        block_->valPosNew = saved_.valPosNew;
        // Nothing is left to report a failed cut to: the store reports its own failure.
        (void)fsbuf::truncateStream(fsbuf_, formerEnd_, fsbuf::Buffered::discard);
    }

    StasisFsbuf *fsbuf_;
    std::uint32_t formerEnd_;
    StasisStobBlock *block_;
    StasisStobBlock saved_;
    bool committed_ = false;
};

}  // namespace stasis::stoc::blob
