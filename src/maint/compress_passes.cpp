// The passes of the compress. Pass 1 gives every stob in use its stob record's place in the target,
// pass 2 writes its value record behind the ones before it, pass 3 writes the stob record. Each is
// a walk callback called with the target Fsbuf and acts only on stobs with V.

#include "maint/compress_passes.h"

#include <algorithm>
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "host/size_classes.h"
#include "layout/placement.h"
#include "layout/stob_record.h"
#include "layout/value_record.h"
#include "image/record_writers.h"
#include "maint/value_stash.h"
#include "table/stoc.h"
#include "table/walk.h"

namespace {

using stasis::stoc::alternate;
using stasis::stoc::hasAlternatePair;
using stasis::stoc::headerOf;
using stasis::stoc::statusOf;
namespace file = stasis::layout;

bool inUse(const StasisStobBlock *block) { return (block->flags & STASIS_STOB_V) != 0; }
bool holdsNestedTable(const StasisStobBlock *block) { return (block->flags & STASIS_STOB_F) != 0; }

// The record size of the stob's table, or 0 when it is neither 12 nor 20.
std::uint32_t recordSizeOf(const StasisStoc *stoc) {
    const std::uint32_t size = headerOf(stoc).blockSize;
    return size == file::kShortStobRecord || size == file::kLongStobRecord ? size : 0;
}

// The Stoc of the nested table that a stob with F holds, or nullptr when it is not cached (C
// clear) or the cached value is not a table object: the walk does not enter such a stob, and no
// image of it can be built.
StasisStoc *cachedNestedTable(const StasisStoc *stoc, std::int32_t fi, const StasisStobBlock *block) {
    if ((block->flags & STASIS_STOB_C) == 0) return nullptr;
    return stasis::stoc::nestedStocOf(stoc, fi);
}

// While a save is committing (mode W, left set by a save that failed after its first pass was on
// disk), the file's save state makes the new position of a dirty stob's primary pair its committed
// value, and the module's readers take it from there: so does the copy. An alternate version (O)
// is not copied either way.
bool committedAtNewPosition(const StasisStoc *stoc, const StasisStobBlock *block) {
    const std::uint8_t flags = block->flags;
    return (statusOf(stoc).mode & STASIS_MODE_W) != 0 && (flags & STASIS_STOB_D) != 0 &&
           (flags & STASIS_STOB_O) == 0 && block->valPosNew != 0;
}

std::uint32_t positionOf(StasisFsbuf *fsbuf) { return StpFsbufGetPos(fsbuf); }

// The bytes moved from one buffer to the other at a time: the smaller of the two streams'
// FsbufMaxAssume. That value is 16 bits wide and wraps to 0 for some buffer sizes (4, 5, 131076,
// ...); a chunk of 0 would never finish a copy, so a chunk is at least one byte.
std::uint32_t copyChunk(StasisFsbuf *source, StasisFsbuf *target) {
    const auto a = static_cast<std::uint16_t>(FsbufMaxAssume(source));
    const auto b = static_cast<std::uint16_t>(FsbufMaxAssume(target));
    return std::max<std::uint32_t>(1, std::min(a, b));
}

// Copies `length` bytes from the source's position to the target's, buffer to buffer.
std::int32_t copyBytes(StasisFsbuf *source, StasisFsbuf *target, std::uint64_t length) {
    const std::uint32_t chunk = copyChunk(source, target);
    for (std::uint64_t left = length; left != 0;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, chunk));
        std::uint8_t *to = StpFsbufAssumePut(target, n);
        if (to == nullptr) return STASIS_E_FLUSH;
        std::int32_t status = STASIS_OK;
        const std::uint8_t *from = stasis::fsbuf::take(source, n, status);
        if (from == nullptr) return status;
        std::memcpy(to, from, n);
        left -= n;
    }
    return STASIS_OK;
}

// Appends the committed value record of a stob without F to the target: mark, class byte and the
// class's data area, rounded up to an even length.
std::int32_t copyValueRecord(StasisStoc *stoc, StasisStobBlock *block, StasisFsbuf *target) {
    auto *source = stasis::host::record<StasisFsbuf>(stoc->fsbuf);
    // Entry order jumps wherever a value was rewritten to the end of the file: only the pages
    // around the record are read there, not a full buffer; going on forward reads full buffers.
    if (const std::int32_t s = stasis::maint::positionForRecord(source, block->valPos); s < 0) return s;
    std::int32_t status = STASIS_OK;
    const std::uint8_t *head = stasis::fsbuf::take(source, sizeof(file::ValueRecordHead), status);
    if (head == nullptr) return status;
    const std::uint8_t mark = head[offsetof(file::ValueRecordHead, mark)];
    const std::uint8_t sizeClass = head[offsetof(file::ValueRecordHead, sizeClass)];
    // A class outside those in use has no bound that tells the record's length (the bounds there
    // are whatever the host left in them), so the record cannot be copied.
    if (mark != file::kValueRecordMark || sizeClass == 0 || sizeClass >= stasis::host::ruffCount())
        return STASIS_E_MARKER;

    const std::uint32_t position = positionOf(target);
    std::uint8_t *to = StpFsbufAssumePut(target, sizeof(file::ValueRecordHead));
    if (to == nullptr) return STASIS_E_FLUSH;
    to[0] = mark;
    to[1] = sizeClass;
    block->valPos = position;

    const std::uint32_t bound = stasis::host::ruffBound(sizeClass);
    const std::uint64_t length = std::uint64_t{bound} + (bound & 1u);
    statusOf(stoc).blockCounts[stasis::maint::compressCounterFor(length)] += 1;
    return copyBytes(source, target, length);
}

// Appends a committed value record read ahead (`record`: mark, class and data, already checked)
// to the target, as copyValueRecord does from the source.
std::int32_t putValueRecord(StasisStoc *stoc, StasisStobBlock *block, StasisFsbuf *target,
                            std::span<const std::uint8_t> record) {
    const std::uint32_t position = positionOf(target);
    std::uint8_t *to = StpFsbufAssumePut(target, sizeof(file::ValueRecordHead));
    if (to == nullptr) return STASIS_E_FLUSH;
    std::memcpy(to, record.data(), sizeof(file::ValueRecordHead));
    block->valPos = position;
    const std::span<const std::uint8_t> data = record.subspan(sizeof(file::ValueRecordHead));
    statusOf(stoc).blockCounts[stasis::maint::compressCounterFor(data.size())] += 1;
    const std::uint32_t chunk = std::max<std::uint32_t>(1, static_cast<std::uint16_t>(FsbufMaxAssume(target)));
    for (std::size_t done = 0; done < data.size();) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - done, chunk));
        std::uint8_t *into = StpFsbufAssumePut(target, n);
        if (into == nullptr) return STASIS_E_FLUSH;
        std::memcpy(into, data.data() + done, n);
        done += n;
    }
    return STASIS_OK;
}

// Resets a Fzbuf when the scope ends, whatever happened in it.
class FzbufResetOnExit {
public:
    explicit FzbufResetOnExit(StasisFzbuf *fzbuf) : fzbuf_(fzbuf) {}
    ~FzbufResetOnExit() { StpFzbufReset(fzbuf_); }
    FzbufResetOnExit(const FzbufResetOnExit &) = delete;
    FzbufResetOnExit &operator=(const FzbufResetOnExit &) = delete;

private:
    StasisFzbuf *fzbuf_;
};

// Writes a fresh image of the nested table as the stob's value record at the target's position,
// packed behind the value records before it. The image is built and written from the nested
// table's own Fzbuf (the same as the holding table's when they share one). It is neither written
// through the stob's new position, which under mode U is altPosNew and would take a source
// position for a place in the target, nor appended at the end of the target's file, which in a
// file longer than the copy would leave the rest of the copy behind the old content. No append
// lock is taken: nobody else appends to a file while it is being built.
std::int32_t writeNestedImage(StasisStoc *stoc, StasisStoc *nested, StasisStobBlock *block,
                              StasisFsbuf *target) {
    auto *fzbuf = stasis::host::record<StasisFzbuf>(nested->fzbuf);
    StpFzbufReset(fzbuf);
    const FzbufResetOnExit reset(fzbuf);
    if (const std::int32_t s = StpStocFreeze(nested, -1); s < 0) return s;
    const std::uint32_t position = positionOf(target);
    if (stasis::stoc::putValueRecordAt(target, fzbuf, position, file::kValueAlignment) != STASIS_OK) {
        statusOf(stoc).code = STASIS_E_WRITE;
        return STASIS_E_WRITE;
    }
    block->valPos = position;
    block->valPosNew = 0;
    return STASIS_OK;
}

// The stob record as the target keeps it: the committed position, no new or alternate one, and
// the flags without D and O.
std::int32_t writeTargetRecord(const StasisStobBlock *block, StasisFsbuf *target, std::uint32_t size) {
    // Offset 0 is the file head: a stob that pass 1 has not placed has no record to write.
    if (block->recPos == 0) return STASIS_E_MARKER;
    StasisStobBlockAlt record{};
    record.flags = static_cast<std::uint8_t>(block->flags & ~(STASIS_STOB_D | STASIS_STOB_O));
    record.valPos = block->valPos;
    return stasis::stoc::writeStobRecord(target, reinterpret_cast<const StasisStobBlock *>(&record),
                                         block->recPos, size);
}

}  // namespace

extern "C" int32_t STASIS_STDCALL Compress1(StasisStoc *stoc, int32_t, StasisStobBlock *block,
                                            StasisFsbuf *target) {
    if (!inUse(block)) return STASIS_OK;
    const std::uint32_t size = recordSizeOf(stoc);
    if (size == 0) return STASIS_E_BLOCK_SIZE;
    if (block->valPos == 0) {
        if (block->valPosNew == 0) return STASIS_E_MARKER;
        block->valPos = block->valPosNew;
    } else if (committedAtNewPosition(stoc, block)) {
        block->valPos = block->valPosNew;
    }
    block->flags = static_cast<std::uint8_t>(block->flags & ~(STASIS_STOB_D | STASIS_STOB_O));
    // The target keeps no new and no alternate position; the block says the same, so that a save
    // on the compacted table does not write the source's positions into the target's records.
    block->valPosNew = 0;
    if (hasAlternatePair(headerOf(stoc))) {
        alternate(block)->altPos = 0;
        alternate(block)->altPosNew = 0;
    }

    // Every save rewrites this record in place: it must not cross a sector boundary.
    const std::uint32_t end = positionOf(target);
    const std::uint32_t place = file::placeStobRecord(end, size);
    if (const std::int32_t s = stasis::stoc::putPadding(target, place - end); s < 0) return s;
    if (StpFsbufAssumePut(target, size) == nullptr) return STASIS_E_FLUSH;
    block->recPos = place;
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL Compress2(StasisStoc *stoc, int32_t fi, StasisStobBlock *block,
                                            StasisFsbuf *target) {
    if (!inUse(block)) return STASIS_OK;
    if (holdsNestedTable(block)) {
        StasisStoc *nested = cachedNestedTable(stoc, fi, block);
        if (nested == nullptr) return STASIS_E_NOT_CACHED;
        return writeNestedImage(stoc, nested, block, target);
    }
    return copyValueRecord(stoc, block, target);
}

extern "C" int32_t STASIS_STDCALL Compress3(StasisStoc *stoc, int32_t, StasisStobBlock *block,
                                            StasisFsbuf *target) {
    if (!inUse(block)) return STASIS_OK;
    const std::uint32_t size = recordSizeOf(stoc);
    if (size == 0) return STASIS_E_BLOCK_SIZE;
    return writeTargetRecord(block, target, size);
}

namespace stasis::maint {

std::size_t compressCounterFor(std::uint64_t length) {
    if (length <= 256) return STASIS_COMPRESS_UP_TO_256;
    if (length <= 512) return STASIS_COMPRESS_UP_TO_512;
    if (length <= 1024) return STASIS_COMPRESS_UP_TO_1024;
    return STASIS_COMPRESS_ABOVE_1024;
}

std::int32_t STASIS_STDCALL CompressCheck(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                          StasisFsbuf *) {
    StasisStatusRecord &status = statusOf(stoc);
    std::fill(std::begin(status.blockCounts), std::end(status.blockCounts), 0u);
    if (!inUse(block)) return STASIS_OK;
    // A value stored since the last save is not in the copy, which takes committed values only,
    // and Compress1 clears D: the value would be lost from the file and from the next save alike.
    if ((block->flags & STASIS_STOB_D) != 0) return STASIS_E_UNCOMMITTED;
    if (recordSizeOf(stoc) == 0) return STASIS_E_BLOCK_SIZE;
    if (holdsNestedTable(block) && cachedNestedTable(stoc, fi, block) == nullptr) return STASIS_E_NOT_CACHED;
    if (block->valPos == 0 && block->valPosNew == 0) return STASIS_E_MARKER;
    return STASIS_OK;
}

std::int32_t compressValue(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *target,
                           std::span<const std::uint8_t> readAhead) {
    if (readAhead.empty()) return Compress2(stoc, fi, block, target);
    return putValueRecord(stoc, block, target, readAhead);
}

std::int32_t STASIS_STDCALL Compress3InWalkOrder(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                                 StasisFsbuf *target) {
    if (!inUse(block)) return STASIS_OK;
    const std::uint32_t size = recordSizeOf(stoc);
    if (size == 0) return STASIS_E_BLOCK_SIZE;
    // In the walk's order the previous record ended where this one would have gone, had it not
    // been moved past a sector boundary; the bytes between are Compress1's zero padding.
    const std::uint32_t here = positionOf(target);
    if (here < block->recPos && file::placeStobRecord(here, size) == block->recPos)
        if (const std::int32_t s = stasis::stoc::putPadding(target, block->recPos - here); s < 0) return s;
    return Compress3(stoc, fi, block, target);
}

}  // namespace stasis::maint
