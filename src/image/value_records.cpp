// Value records: writing the content of a Fzbuf as one stob's value, over the stob's earlier
// record when the content fits its size class, else appended at the end of the file.
//
// A new value always goes to the new member of the stob's pair (valPosNew, or altPosNew under
// mode U); the committed member is never touched, so a failure midway can only damage a record
// that no reader trusts yet.

#include <algorithm>

#include "freeze/lost_bytes.h"
#include "fsbuf/fsbuf.h"
#include "host/size_classes.h"
#include "image/append_lock.h"
#include "layout/value_record.h"
#include "image/record_writers.h"
#include "table/stoc.h"

namespace {

using namespace stasis::stoc;
namespace file = stasis::layout;

class ValueRecordWriter {
public:
    ValueRecordWriter(StasisStatusRecord &status, StasisFsbuf *fsbuf, StasisFzbuf *fzbuf)
        : status_(status), fsbuf_(fsbuf), fzbuf_(fzbuf), appendLock_(fsbuf, isShared(status)) {}

    std::uint32_t write(std::uint32_t oldPosition, std::uint32_t alignment) {
        // Content cut short for lack of chunk memory is not the value the host froze.
        if (stasis::freeze::lostBytes(fzbuf_)) return fail(STASIS_E_WRITE);
        if (const std::int32_t status = appendLock_.take(); status != STASIS_OK) return fail(status);

        const std::uint32_t size = StpFzbufSize(fzbuf_);
        std::uint32_t position = 0;
        if (oldPosition != 0) {
            std::uint8_t sizeClass = 0;
            if (!readOldClass(oldPosition, sizeClass)) return 0;
            if (const std::uint32_t area = stasis::host::ruffBound(sizeClass); size <= area) {
                if (!rewriteInPlace(oldPosition, area, size)) return 0;
                position = oldPosition;
            }
        }
        if (position == 0) {
            position = append(size, alignment);
            if (position == 0) return 0;
        }
        // In shared mode the record reaches the file before another writer may append.
        if (const std::int32_t status = appendLock_.release(); status != STASIS_OK) return fail(status);
        return position;
    }

private:
    std::uint32_t fail(std::int32_t status) {
        status_.code = static_cast<std::int16_t>(status);
        return 0;
    }

    bool refuse(std::int32_t status) {
        fail(status);
        return false;
    }

    // Positions the Fsbuf after the old record's class byte and reads that byte. Strict mode
    // checks the mark and the class first.
    bool readOldClass(std::uint32_t position, std::uint8_t &sizeClass) {
        const bool strict = isStrict(status_);
        if (strict) {
            if (const std::int32_t s = StpFsbufSetPos(fsbuf_, position); s < 0) return refuse(s);
            const std::int32_t mark = StpFsbufGetByte(fsbuf_);
            if (mark < 0) return refuse(mark);
            if (mark != file::kValueRecordMark) return refuse(STASIS_E_MARKER);
        } else if (const std::int32_t s = StpFsbufSetPos(fsbuf_, position + 1); s < 0) {
            return refuse(s);
        }
        const std::int32_t c = StpFsbufGetByte(fsbuf_);
        if (c < 0) return refuse(c);
        if (strict && (c == 0 || c > file::kLargestStrictClass)) return refuse(STASIS_E_MARKER);
        sizeClass = static_cast<std::uint8_t>(c);
        return true;
    }

    // The Fsbuf stands at the data area. The class byte and whatever lies behind the end mark
    // keep their old values.
    bool rewriteInPlace(std::uint32_t position, std::uint32_t area, std::uint32_t size) {
        ByteLock recordLock(fsbuf_, position);
        if (isShared(status_))
            if (const std::int32_t s = recordLock.take(); s != STASIS_OK) return refuse(s);
        if (const std::int32_t s = StpFzbufToFsbuf(fzbuf_, fsbuf_); s != STASIS_OK) return refuse(s);
        if (size < area)
            if (const std::int32_t s = StpFsbufPutByte(fsbuf_, file::kEndMark); s != STASIS_OK)
                return refuse(s);
        // Another process reads this record once the byte is free: it must be on disk by then.
        if (recordLock.held()) {
            if (const std::int32_t s = stasis::fsbuf::flushbuf(fsbuf_, false); s != STASIS_OK) return refuse(s);
            if (const std::int32_t s = recordLock.release(); s != STASIS_OK) return refuse(s);
        }
        return true;
    }

    // `size` is the Fzbuf's content. The record is classed once, and that shape both places and
    // writes it.
    std::uint32_t append(std::uint32_t size, std::uint32_t alignment) {
        // Refused before anything is written when the record would pass the last position.
        const ValueRecordShape shape = shapeValueRecord(size, alignment, stasis::layout::kStobValueRules);
        std::uint32_t position = 0;
        if (const std::int32_t s = stasis::fsbuf::endOfStream(fsbuf_, position, shape.recordBytes(), appendersOf(status_));
            s != STASIS_OK)
            return fail(s);
        // Offset 0 belongs to the file head: an empty file takes no records.
        if (position == 0) return fail(STASIS_E_WRITE);
        if (StpFsbufSetPos(fsbuf_, position) < 0) return fail(STASIS_E_WRITE);
        if (const std::int32_t s = putValueRecord(fsbuf_, fzbuf_, shape); s != STASIS_OK) return fail(s);
        return position;
    }

    StasisStatusRecord &status_;
    StasisFsbuf *fsbuf_;
    StasisFzbuf *fzbuf_;
    AppendLock appendLock_;
};

}  // namespace

namespace stasis::stoc {

ValueRecordShape shapeValueRecord(std::uint32_t stored, std::uint32_t alignment, const layout::ValueRecordRules &rules) {
    const std::uint64_t classed = layout::classedLength(stored, alignment, rules.endMark);
    const host::SizeClass sizeClass =
        host::classOf(static_cast<std::uint32_t>(std::min<std::uint64_t>(classed, UINT32_MAX)));
    const std::uint64_t counted = std::uint64_t{stored} + (rules.endMark == layout::EndMark::counted ? 1 : 0);
    return {stored, sizeClass.number, sizeClass.bound, classed <= UINT32_MAX && sizeClass.bound >= counted,
            rules.fillerPiece};
}

std::int32_t putValueRecord(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, const ValueRecordShape &shape) {
    if (const std::int32_t s = StpFsbufPutByte(fsbuf, file::kValueRecordMark); s != STASIS_OK) return s;
    if (const std::int32_t s = StpFsbufPutByte(fsbuf, shape.sizeClass); s != STASIS_OK) return s;
    if (const std::int32_t s = StpFzbufToFsbuf(fzbuf, fsbuf); s != STASIS_OK) return s;
    const layout::DataAreaRest rest = layout::restOfDataArea(shape.stored, shape.area);
    if (rest.endMark)
        if (const std::int32_t s = StpFsbufPutByte(fsbuf, file::kEndMark); s != STASIS_OK) return s;
    // The rest of the area is reserved, not written: the buffer's stale bytes become filler.
    for (std::uint32_t left = rest.filler; left != 0;) {
        const std::uint32_t piece = std::min(left, shape.fillerPiece);
        if (StpFsbufAssumePut(fsbuf, piece) == nullptr) return STASIS_E_FILLER;
        left -= piece;
    }
    return STASIS_OK;
}

std::int32_t putValueRecordAt(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, std::uint32_t position,
                              std::uint32_t alignment) {
    if (stasis::freeze::lostBytes(fzbuf)) return STASIS_E_WRITE;
    const ValueRecordShape shape = shapeValueRecord(StpFzbufSize(fzbuf), alignment, layout::kStobValueRules);
    if (StpFsbufSetPos(fsbuf, position) < 0) return STASIS_E_WRITE;
    return putValueRecord(fsbuf, fzbuf, shape);
}

}  // namespace stasis::stoc

extern "C" uint32_t STASIS_STDCALL FsbufFreezeFzbufAt(StasisStatusRecord *status, StasisFsbuf *fsbuf,
                                                     StasisFzbuf *fzbuf, uint32_t oldPosition,
                                                     uint32_t alignment) {
    ValueRecordWriter writer(*status, fsbuf, fzbuf);
    return writer.write(oldPosition, alignment);
}

namespace {

// A failed value write. The stob's new member is now either unwritten (the value of two saves ago,
// or none) or partly rewritten in place, so D is cleared: a save that came next would otherwise
// commit it. The committed member stays current; the host, told of the failure, stores again. A
// lock held by another handle stays -7, the "try again" the host must tell from a failure; every
// other cause is -2.
std::int32_t failedWrite(StasisStatusRecord &status, StasisStobBlock *block) {
    block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_D);
    if (status.code != STASIS_E_LOCK) status.code = STASIS_E_WRITE;
    return 0;
}

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStocFreezeValueAtFiFsbuf(StasisStoc *stoc, int32_t fi,
                                                              StasisFsbuf *fsbuf) {
    if (fi != 0 && fi != -1 && !checkFix(stoc, fi)) return 0;
    StasisStatusRecord &status = statusOf(stoc);
    StasisStobBlock *block = blockOf(stoc, fi);
    const bool alternatePair = (status.mode & STASIS_MODE_U) != 0;
    // A 12-byte block has no alternate pair: its altPosNew would be the next block's bytes.
    if (alternatePair && !hasAlternatePair(headerOf(stoc))) return failedWrite(status, block);
    const std::uint32_t old = alternatePair ? alternate(block)->altPosNew : block->valPosNew;
    auto *fzbuf = stasis::host::record<StasisFzbuf>(stoc->fzbuf);
    const std::uint32_t position = FsbufFreezeFzbufAt(&status, fsbuf, fzbuf, old, file::kValueAlignment);
    if (position == 0) return failedWrite(status, block);
    if (alternatePair)
        alternate(block)->altPosNew = position;
    else
        block->valPosNew = position;
    // Only a written value makes the new member current: a write repeated after a failure (which
    // cleared D) makes the stob dirty again without another store.
    block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_D);
    return (block->flags & STASIS_STOB_F) != 0 ? 1 : 0;
}

extern "C" int32_t STASIS_STDCALL StpStocFreezeValueAtFi(StasisStoc *stoc, int32_t fi) {
    return StpStocFreezeValueAtFiFsbuf(stoc, fi, stasis::host::record<StasisFsbuf>(stoc->fsbuf));
}
