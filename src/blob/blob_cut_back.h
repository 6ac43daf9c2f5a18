// Undoes a blob store that fails after it began to append: the file is cut back to the end it had
// before the store, the bytes of the store still in the Fsbuf buffer are dropped (written back
// later they would grow the file again), and the stob block gets back the positions it had.
// A store that commits calls commit(); every other way out of its scope cuts back.
#pragma once

#include <algorithm>
#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "platform/platform.h"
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
        if (!fsbuf::hasFile(fsbuf_)) {
            // A memory-only stream ends where its valid bytes end.
            fsbuf_->valid = std::min(fsbuf_->valid, formerEnd_);
            fsbuf_->cur = std::min(fsbuf_->cur, formerEnd_);
            return;
        }
        // Everything dirty in the buffer belongs to this store: the store wrote the buffer back
        // before it took the end of the file. Dropping the buffer leaves it empty at the old end.
        fsbuf_->bufPos = formerEnd_;
        fsbuf_->cur = 0;
        fsbuf_->valid = 0;
        fsbuf_->dirtyLen = 0;
        const auto &files = platform::files();
        if (files.seek(fsbuf_->hFile, formerEnd_, platform::SeekFrom::start) == std::int64_t{formerEnd_})
            files.setEndOfFile(fsbuf_->hFile);
    }

    StasisFsbuf *fsbuf_;
    std::uint32_t formerEnd_;
    StasisStobBlock *block_;
    StasisStobBlock saved_;
    bool committed_ = false;
};

}  // namespace stasis::stoc::blob
