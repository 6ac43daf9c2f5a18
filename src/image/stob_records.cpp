// Stob records: the fixed-size record that tells a reader where a stob's value records lie and
// which of its flags are stored. Written whole, over its old place or appended at the end; an
// appended record never crosses a sector boundary (layout/placement.h).

#include <cstring>

#include "fsbuf/fsbuf.h"
#include "image/append_lock.h"
#include "layout/byte_order.h"
#include "layout/placement.h"
#include "layout/stob_record.h"
#include "image/record_writers.h"
#include "table/stoc.h"

namespace {

using namespace stasis::stoc;
namespace file = stasis::layout;

// Strict mode: the bytes at the old place must be a stob record before they are overwritten.
std::int32_t checkOldRecord(StasisStoc *stoc, StasisFsbuf *fsbuf, std::uint32_t position,
                            std::uint32_t size) {
    if (const std::int32_t s = StpFsbufSetPos(fsbuf, position); s < 0) return s;
    std::int32_t status = STASIS_OK;
    const std::uint8_t *old = stasis::fsbuf::take(fsbuf, size, status);
    if (old == nullptr) return status;
    if (old[offsetof(file::StobRecord, mark)] != file::kStobRecordMark ||
        old[offsetof(file::StobRecord, zero)] != 0) {
        statusOf(stoc).code = STASIS_E_MARKER;
        return STASIS_E_MARKER;
    }
    return STASIS_OK;
}

}  // namespace

namespace stasis::stoc {

std::int32_t writeStobRecord(StasisFsbuf *fsbuf, const StasisStobBlock *block, std::uint32_t position,
                             std::uint32_t size) {
    // A record the buffer holds (every record of a save's run after the refill) is rewritten
    // where it lies, without positioning and reserving through the exported calls.
    std::uint8_t *at = stasis::fsbuf::putBufferedAt(fsbuf, position, size);
    if (at == nullptr) {
        if (const std::int32_t s = StpFsbufSetPos(fsbuf, position); s < 0) return s;
        at = StpFsbufAssumePut(fsbuf, size);
        if (at == nullptr) return STASIS_E_FLUSH;
    }
    auto *record = reinterpret_cast<file::StobRecord *>(at);
    record->mark = file::kStobRecordMark;
    record->form = size == file::kLongStobRecord ? file::kLongForm : file::kShortForm;
    file::storeBE32(record->valPos, block->valPos);
    file::storeBE32(record->valPosNew, block->valPosNew);
    record->zero = 0;
    record->flags = static_cast<std::uint8_t>((block->flags & file::kStoredStobFlags) | file::kAlwaysStoredFlag);
    if (size == file::kLongStobRecord) {
        const auto *alt = reinterpret_cast<const StasisStobBlockAlt *>(block);
        file::storeBE32(record->altPos, alt->altPos);
        file::storeBE32(record->altPosNew, alt->altPosNew);
    }
    return STASIS_OK;
}

std::int32_t putPadding(StasisFsbuf *fsbuf, std::uint32_t count) {
    if (count == 0) return STASIS_OK;
    std::uint8_t *padding = StpFsbufAssumePut(fsbuf, count);
    if (padding == nullptr) return STASIS_E_FLUSH;
    std::memset(padding, 0, count);
    return STASIS_OK;
}

std::int32_t freezeStob(StasisStoc *stoc, StasisStobBlock *block, AppendLockHolder holder) {
    auto *fsbuf = stasis::host::record<StasisFsbuf>(stoc->fsbuf);
    StasisStatusRecord &status = statusOf(stoc);
    const std::uint32_t size = headerOf(stoc).blockSize;
    // Checked before anything else: a recPos taken from the end of the file for a record that is
    // then not written would name whatever is appended next.
    if (size != file::kShortStobRecord && size != file::kLongStobRecord) return STASIS_E_BLOCK_SIZE;

    if (block->recPos != 0) {
        if (isStrict(status))
            if (const std::int32_t s = checkOldRecord(stoc, fsbuf, block->recPos, size); s != STASIS_OK)
                return s;
        return writeStobRecord(fsbuf, block, block->recPos, size);
    }

    // A new record goes at the end of the file. In a shared database the end belongs to whoever
    // holds the append lock, and the record reaches the file before the lock is let go. A caller
    // that holds the lock already (a blob store) keeps it: taking it again through the same
    // handle would be refused on Windows, and on POSIX the inner unlock would drop it early.
    AppendLock appendLock(fsbuf, isShared(status) && holder == AppendLockHolder::none);
    if (const std::int32_t s = appendLock.take(); s != STASIS_OK) return s;
    std::uint32_t end = 0;
    // Within the last positions a record never crosses a sector, so no padding can push it past.
    if (const std::int32_t s = stasis::fsbuf::endOfStream(fsbuf, end, size, appendersOf(status));
        s != STASIS_OK)
        return s;
    if (end == 0) return STASIS_E_WRITE;
    // Every later save rewrites this record in place; kept within one sector, it reaches the disk
    // whole or not at all. The bytes skipped up to the next sector are written as zeros.
    const std::uint32_t position = file::placeStobRecord(end, size);
    if (position != end) {
        if (const std::int32_t s = StpFsbufSetPos(fsbuf, end); s < 0) return s;
        if (const std::int32_t s = putPadding(fsbuf, position - end); s != STASIS_OK) return s;
    }
    if (const std::int32_t s = writeStobRecord(fsbuf, block, position, size); s != STASIS_OK) return s;
    if (const std::int32_t s = appendLock.release(); s != STASIS_OK) return s;
    // The stob keeps its old (absent) record position on every failure above.
    block->recPos = position;
    return STASIS_OK;
}

}  // namespace stasis::stoc

extern "C" int32_t STASIS_STDCALL FreezeStob(StasisStoc *stoc, StasisStobBlock *block) {
    return stasis::stoc::freezeStob(stoc, block, stasis::stoc::AppendLockHolder::none);
}
