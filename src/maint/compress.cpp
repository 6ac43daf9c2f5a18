// StpStasisCompress (primitive 276): the compacted copy of a database. The target receives the
// source's file head, then one stob record per stob in use, then one value record per stob, in
// the walk's order (each entry before the stobs of the table nested in it). Only committed values
// are copied; a stob that has never been saved contributes the value written since.
//
// A compress of a shared table (mode M) runs under the save lock, as a save does: it reads the
// records and values that a save of another process rewrites, and a copy taken while such a save
// runs could mix that save's records with older ones. A lock that another handle holds answers -7
// before anything is written; a host that holds the lock itself ("sl") compresses under its hold.

#include <algorithm>
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "image/append_lock.h"
#include "layout/file_head.h"
#include "maint/block_snapshot.h"
#include "maint/compress_passes.h"
#include "maint/save_lock.h"
#include "maint/stobs_in_use.h"
#include "maint/value_runs.h"
#include "maint/value_stash.h"
#include "platform/file_identity.h"
#include "table/stoc.h"
#include "table/walk.h"

namespace {

using stasis::stoc::statusOf;

using stasis::layout::kFileHeadBytes;

// The walk the passes run on: every stob with V of the table and of its cached nested tables,
// each entry before the stobs of the table it holds.
std::int32_t walk(StasisStoc *stoc, StasisFiDoCallback pass, StasisFsbuf *target) {
    const std::int32_t s = stasis::stoc::FiDo(stoc, pass, target, stasis::stoc::kWalkDescend, 0);
    return s < 0 ? s : 0;
}

std::int32_t copyHead(StasisFsbuf *source, StasisFsbuf *target) {
    if (const std::int32_t s = StpFsbufSetPos(source, 0); s < 0) return s;
    if (const std::int32_t s = StpFsbufSetPos(target, 0); s < 0) return s;
    std::uint8_t *to = StpFsbufAssumePut(target, kFileHeadBytes);
    if (to == nullptr) return STASIS_E_FLUSH;
    std::int32_t status = STASIS_OK;
    const std::uint8_t *from = stasis::fsbuf::take(source, kFileHeadBytes, status);
    if (from == nullptr) return status;
    std::memcpy(to, from, kFileHeadBytes);
    return STASIS_OK;
}

// Writing the target into the source's file would overwrite the records still to be copied. Two
// handles of one file (opened twice, or through a hard link) have different numbers: the files'
// identities are compared, not the handles.
bool sameStream(const StasisFsbuf *source, const StasisFsbuf *target) {
    if (source == target) return true;
    const std::uint32_t sourceFile = stasis::fsbuf::fileOf(source);
    const std::uint32_t targetFile = stasis::fsbuf::fileOf(target);
    return sourceFile != 0 && targetFile != 0 && stasis::platform::sameFile(sourceFile, targetFile);
}

std::int32_t copyCompacted(StasisStoc *stoc, StasisFsbuf *source, StasisFsbuf *target) {
    if (const std::int32_t s = copyHead(source, target); s < 0) return s;
    if (const std::int32_t s = walk(stoc, Compress1, target); s < 0) return s;
    // Pass 2 in the walk's order, which is the target's: the values the walk would fetch from
    // out of the source's order are read ahead first, in the source's order.
    // The source is read through a window of its own where it can be; the records in the walk's
    // order are copied in runs.
    stasis::maint::SourceWindow window(source);
    if (const std::int32_t s = window.status(); s < 0) return s;
    stasis::maint::OutOfOrderValues ahead;
    if (const std::int32_t s = ahead.readAhead(stoc, source, window.ready() ? &window : nullptr); s < 0) return s;
    stasis::maint::ValueRunCopier runs(window, target);
    std::uint32_t ordinal = 0;
    const std::int32_t copied =
        stasis::maint::forEachStobInUse(stoc, [&](StasisStoc *owner, std::int32_t fi, StasisStobBlock *block) {
            const bool copiesRecord = stasis::maint::OutOfOrderValues::copiesValueRecord(block);
            const std::span<const std::uint8_t> readAhead = copiesRecord ? ahead.next(ordinal++) : std::span<const std::uint8_t>{};
            if (copiesRecord && readAhead.empty() && window.ready()) return runs.copy(owner, block);
            // Anything else is put into the target behind the run.
            if (const std::int32_t s = runs.flush(); s < 0) return s;
            return stasis::maint::compressValue(owner, fi, block, target, readAhead);
        });
    if (copied < 0) return copied;
    if (const std::int32_t s = runs.flush(); s < 0) return s;
    if (const std::int32_t s = walk(stoc, stasis::maint::Compress3InWalkOrder, target); s < 0) return s;
    // The last records are still in the target's buffer: a compress whose write-back or flush
    // fails has not made the copy, and says so.
    return StpFsbufFlush(target);
}

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStasisCompress(StasisStoc *stoc, StasisFsbuf *target) {
    StasisStatusRecord &status = statusOf(stoc);
    status.code = 0;
    std::fill(std::begin(status.blockCounts), std::end(status.blockCounts), 0u);
    auto *source = stasis::host::record<StasisFsbuf>(stoc->fsbuf);
    if (sameStream(source, target)) return STASIS_E_BAD_ARGUMENT;

    // What can be told from memory is checked before the first byte is written, so that a table
    // that cannot be compressed leaves the target and the table as they were.
    if (const std::int32_t s = walk(stoc, stasis::maint::CompressCheck, target); s < 0) return s;
    stasis::maint::SaveLock saveLock(source);
    if (stasis::stoc::isShared(status))
        if (const std::int32_t s = saveLock.take(); s != STASIS_OK) return s;
    // The passes give the blocks the target's positions. A compress that fails puts them back, so
    // that the host goes on with the source as if it had not been called.
    stasis::maint::BlockSnapshot before;
    if (const std::int32_t s = before.take(stoc); s < 0) return s;
    const std::int32_t s = copyCompacted(stoc, source, target);
    if (s < 0) before.restore();
    return s;
}
