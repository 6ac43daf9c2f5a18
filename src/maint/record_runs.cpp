#include "maint/record_runs.h"

#include "fsbuf/fsbuf.h"
#include "image/append_lock.h"
#include "table/stoc.h"

namespace stasis::maint {

namespace {

// A refill pays when the records that follow are likely to fall into the buffer: a gap of at most
// an eighth of the buffer since the buffered range leaves room for several more at that spacing.
// Records further apart are written one by one, which moves only their own bytes.
constexpr std::uint32_t kGapFraction = 8;

}  // namespace

std::int32_t bufferRecordRun(StasisStoc *stoc, const StasisStobBlock *block) {
    auto *fsbuf = host::record<StasisFsbuf>(stoc->fsbuf);
    const std::uint32_t at = block->recPos;
    if (at == 0 || !fsbuf::hasFile(fsbuf) || stoc::isShared(stoc::statusOf(stoc))) return STASIS_OK;
    // A record within the buffered bytes, or right at their end (where it extends them), is served
    // by the buffer as it stands. Records behind the buffered range, where walk order seldom goes
    // on, are not refilled for.
    const fsbuf::BufferedRange buffered = fsbuf::bufferedRange(fsbuf);
    if (at < buffered.start || at <= buffered.end) return STASIS_OK;
    if (at - buffered.end > buffered.capacity / kGapFraction) return STASIS_OK;
    const std::int32_t status = fsbuf::refillAt(fsbuf, at);
    // A read that failed leaves the buffer empty at the record, which is then written alone as
    // without the refill; only a failed write-back of the records before it is the pass's failure.
    return status == STASIS_E_READ ? STASIS_OK : status;
}

std::int32_t writeRecordInRun(StasisStoc *stoc, StasisStobBlock *block) {
    if (const std::int32_t s = bufferRecordRun(stoc, block); s < 0) return s;
    return FreezeStob(stoc, block);
}

}  // namespace stasis::maint
