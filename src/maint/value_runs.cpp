#include "maint/value_runs.h"

#include <algorithm>

#include "fsbuf/fsbuf.h"
#include "host/size_classes.h"
#include "layout/value_record.h"
#include "maint/compress_passes.h"
#include "table/stoc.h"

namespace stasis::maint {

namespace file = stasis::layout;

std::int32_t ValueRunCopier::copy(StasisStoc *stoc, StasisStobBlock *block) {
    const std::uint32_t position = block->valPos;
    const std::uint64_t runEnd = std::uint64_t{runSource_} + runBytes_;
    // A record that does not go on from the run, or whose head the window does not hold, ends it:
    // the window's next read must not drop the run's bytes before they are put.
    if (runBytes_ != 0 && (position != runEnd || !window_.holds(position, sizeof(file::ValueRecordHead))))
        if (const std::int32_t s = flush(); s < 0) return s;
    const std::uint8_t *head = window_.bytesAt(position, sizeof(file::ValueRecordHead));
    if (head == nullptr) return window_.failure();
    const std::uint8_t mark = head[offsetof(file::ValueRecordHead, mark)];
    const std::uint8_t sizeClass = head[offsetof(file::ValueRecordHead, sizeClass)];
    // A class outside those in use has no bound that tells the record's length (the bounds there
    // are whatever the host left in them), so the record cannot be copied.
    if (mark != file::kValueRecordMark || sizeClass == 0 || sizeClass >= host::ruffCount()) return STASIS_E_MARKER;
    const std::uint32_t bound = host::ruffBound(sizeClass);
    const std::uint64_t data = std::uint64_t{bound} + (bound & 1u);
    const std::uint64_t length = sizeof(file::ValueRecordHead) + data;
    stoc::statusOf(stoc).blockCounts[compressCounterFor(data)] += 1;

    const bool joins = runBytes_ != 0 && position == runEnd && runBytes_ + length <= SourceWindow::kMostAtOnce &&
                       window_.holds(position, static_cast<std::uint32_t>(length));
    if (!joins) {
        if (const std::int32_t s = flush(); s < 0) return s;
        // The target's stream cannot pass 4 GiB: nor can a record copied into it.
        if (length > UINT32_MAX - StpFsbufGetPos(target_)) return STASIS_E_FLUSH;
        runSource_ = position;
        runTarget_ = StpFsbufGetPos(target_);
    }
    block->valPos = runTarget_ + runBytes_;
    runBytes_ += static_cast<std::uint32_t>(length);
    return STASIS_OK;
}

std::int32_t ValueRunCopier::flush() {
    for (std::uint32_t done = 0; done < runBytes_;) {
        const std::uint32_t piece = std::min(runBytes_ - done, SourceWindow::kMostAtOnce);
        const std::uint8_t *from = window_.bytesAt(runSource_ + done, piece);
        if (from == nullptr) return window_.failure();
        if (const std::int32_t s = fsbuf::putAll(target_, from, piece); s < 0) return s;
        done += piece;
    }
    runBytes_ = 0;
    return STASIS_OK;
}

}  // namespace stasis::maint
