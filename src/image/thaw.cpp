// Thawing a table from its image: the head's counts first (the host then provides the pages they
// need), then the position list and every stob record. Values stay in the file; every entry in
// range comes out in use with nothing cached.
//
// Every byte is taken from the Fsbuf through a reservation of a fixed size, so a damaged file can
// only make a take fail, never send a read past the buffer. A take that fails answers its reason:
// -7 when another handle's lock refused the read (on Windows a locked byte refuses reads, and the
// first stob record of a compacted file covers the append lock at 35), which the host meets as
// "try again", never as a damaged file; -1 for anything else.
//
// StpStocThawStobs walks the table a page at a time rather than through a callback per entry: a
// million entries cost a million calls otherwise, each reloading the Stoc's header, status and
// Fsbuf, which took most of the time of a thaw. The position list is copied out of the buffer in
// one loop per page for as many elements as the buffer holds, and a record that lies wholly in
// the buffer is decoded in place (fsbuf::takeBufferedAt). Anything else (a refill, a record across
// the buffer's end, a memory-only stream) goes through the same takes and positioning as the
// exported callbacks, so the results, the failures and the position left behind are those of FiDo
// with those callbacks.

#include <algorithm>
#include <cstddef>

#include "fsbuf/fsbuf.h"
#include "image/append_lock.h"
#include "layout/byte_order.h"
#include "layout/stob_record.h"
#include "layout/table_image.h"
#include "table/stoc.h"
#include "table/walk.h"

namespace {

using namespace stasis::stoc;
namespace file = stasis::layout;

StasisFsbuf *streamOf(const StasisStoc *stoc) { return stasis::host::record<StasisFsbuf>(stoc->fsbuf); }

// A 4-byte position element: 0, or the take's status when the stream has no 4 more bytes to give.
// Straight from the buffer when it is there (the common case, since the list is read in file
// order), else after a refill.
std::int32_t takePosition(StasisFsbuf *fsbuf, std::uint32_t &position) {
    std::int32_t status = STASIS_OK;
    const std::uint8_t *p = stasis::fsbuf::take(fsbuf, file::kImagePositionBytes, status);
    if (p == nullptr) return status;
    position = file::loadBE32(p);
    return STASIS_OK;
}

bool isZero(const std::uint8_t *p) { return (p[0] | p[1] | p[2] | p[3]) == 0; }

// Whether the stream holds a list of `elements` positions behind its current position. The host
// provides pages for the counts it is given: a count from a damaged image, unchecked, would have it
// allocate for entries that no file of this size can list.
bool listFits(StasisFsbuf *fsbuf, std::uint64_t elements) {
    return elements * file::kImagePositionBytes <= stasis::fsbuf::bytesAhead(fsbuf);
}

std::uint64_t countOrZero(std::int32_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

std::int32_t thawHeadVersion1(StasisFsbuf *fsbuf, StasisTableHeader &header) {
    std::int32_t status = STASIS_OK;
    const std::uint8_t *rest = stasis::fsbuf::take(fsbuf, sizeof(file::ImageHead) - file::kImageLeadBytes, status);
    if (rest == nullptr) return status;
    // `rest` starts at image offset 2.
    const auto at = [rest](std::size_t imageOffset) { return rest + imageOffset - file::kImageLeadBytes; };
    const std::uint16_t tableFlags = file::loadBE16(at(offsetof(file::ImageHead, tableFlags)));
    const auto posCount = static_cast<std::int32_t>(file::loadBE32(at(offsetof(file::ImageHead, posCount))));
    const auto negCount = static_cast<std::int32_t>(file::loadBE32(at(offsetof(file::ImageHead, negCount))));
    // One position per entry in range. A list longer than the rest of the file is refused before
    // the header takes the counts: the image is damaged.
    const std::uint64_t elements = countOrZero(posCount) + countOrZero(negCount) +
                                   ((tableFlags & STASIS_TABLE_S) != 0 ? 1 : 0) +
                                   ((tableFlags & STASIS_TABLE_K) != 0 ? 1 : 0);
    if (!listFits(fsbuf, elements)) return STASIS_E_READ;
    header.tableFlags = tableFlags;
    header.posCount = posCount;
    header.posCountFrozen = static_cast<std::int32_t>(file::loadBE32(at(offsetof(file::ImageHead, posCountFrozen))));
    header.negCount = negCount;
    header.negCountFrozen = static_cast<std::int32_t>(file::loadBE32(at(offsetof(file::ImageHead, negCountFrozen))));
    return STASIS_OK;
}

// The version-0 head: counts as frozen integers between the position lists. The Fsbuf is put back
// at image offset 2, where the position reading starts.
std::int32_t thawHeadVersion0(StasisFsbuf *fsbuf, StasisTableHeader &header) {
    const std::uint32_t start = StpFsbufGetPos(fsbuf);
    std::int32_t status = STASIS_OK;
    const std::uint8_t *entry0 = stasis::fsbuf::take(fsbuf, file::kImagePositionBytes, status);
    if (entry0 == nullptr) return status;
    if (!isZero(entry0)) header.tableFlags = STASIS_TABLE_S;

    StpFsbufThawInt(fsbuf);
    const std::int32_t n = StpFsbufThawInt(fsbuf);
    // n positions, then (after two frozen integers) entry -1's element at least.
    if (!listFits(fsbuf, countOrZero(n) + 1)) return STASIS_E_READ;
    header.posCount = header.posCountFrozen = n;
    // Position arithmetic wraps like the file's 32-bit positions; a wild count only moves the
    // stream to where the next take fails.
    const std::uint32_t skip = static_cast<std::uint32_t>(n) * file::kImagePositionBytes;
    if (const std::int32_t s = StpFsbufSetPos(fsbuf, StpFsbufGetPos(fsbuf) + skip); s < 0) return s;

    StpFsbufThawInt(fsbuf);
    const std::int32_t m = StpFsbufThawInt(fsbuf);
    // Entry -1's element and one per entry below it must still be in the file.
    if (!listFits(fsbuf, 1 + countOrZero(m))) return STASIS_E_READ;
    header.negCount = header.negCountFrozen = m;
    const std::uint8_t *entryMinus1 = stasis::fsbuf::take(fsbuf, file::kImagePositionBytes, status);
    if (entryMinus1 == nullptr) return status;
    if (!isZero(entryMinus1)) header.tableFlags = static_cast<std::uint16_t>(header.tableFlags | STASIS_TABLE_K);

    if (const std::int32_t s = StpFsbufSetPos(fsbuf, start); s < 0) return s;
    return STASIS_OK;
}

void skipFrozenIntegers(StasisFsbuf *fsbuf, int count) {
    for (int i = 0; i < count; ++i) StpFsbufThawInt(fsbuf);
}

// Fills the recPos of `count` blocks, `stride` bytes apart from `block` on, from the position
// list: the elements the buffer holds in full are copied in one loop; the one that reaches past
// the buffer's end goes through a take, which refills the buffer. 0, or the take's status when the
// stream has no 4 more bytes to give (the blocks before keep what they received).
std::int32_t thawPositionRun(StasisFsbuf *fsbuf, std::byte *block, std::uint32_t count, std::uint32_t stride) {
    while (count > 0) {
        const std::span<const std::uint8_t> ahead = stasis::fsbuf::bufferedAhead(fsbuf);
        const auto buffered = static_cast<std::uint32_t>(ahead.size() / file::kImagePositionBytes);
        const std::uint32_t n = std::min(count, buffered);
        const std::uint8_t *element = ahead.data();
        for (std::uint32_t i = 0; i < n; ++i, element += file::kImagePositionBytes, block += stride)
            reinterpret_cast<StasisStobBlock *>(block)->recPos = file::loadBE32(element);
        stasis::fsbuf::skipBuffered(fsbuf, n * file::kImagePositionBytes);
        count -= n;
        if (count == 0) break;
        std::uint32_t position = 0;
        if (const std::int32_t s = takePosition(fsbuf, position); s != STASIS_OK) return s;
        reinterpret_cast<StasisStobBlock *>(block)->recPos = position;
        block += stride;
        --count;
    }
    return STASIS_OK;
}

// What reading stob records needs from the Stoc, taken once per call or per page.
struct RecordReading {
    StasisStoc *stoc;
    StasisFsbuf *fsbuf;
    std::uint32_t blockSize;  // at least a short record; checked by the callers
    bool strict;
    bool alternatePair;
};

RecordReading recordReading(StasisStoc *stoc) {
    const StasisTableHeader &header = headerOf(stoc);
    return {stoc, streamOf(stoc), header.blockSize, isStrict(statusOf(stoc)), hasAlternatePair(header)};
}

// Fills `block` from its record: the stored flags with V, the value positions, and the alternate
// pair when the blocks carry one.
inline void fillBlock(const RecordReading &r, const std::uint8_t *record, StasisStobBlock *block) {
    block->flags = static_cast<std::uint8_t>((record[offsetof(file::StobRecord, flags)] & file::kStoredStobFlags) |
                                             STASIS_STOB_V);
    block->valPos = file::loadBE32(record + offsetof(file::StobRecord, valPos));
    block->valPosNew = file::loadBE32(record + offsetof(file::StobRecord, valPosNew));
    if (r.alternatePair) {
        StasisStobBlockAlt *alt = alternate(block);
        alt->altPos = file::loadBE32(record + offsetof(file::StobRecord, altPos));
        alt->altPosNew = file::loadBE32(record + offsetof(file::StobRecord, altPosNew));
    }
}

// The record of `block`, blockSize bytes at its recPos. When the record lies wholly within the
// buffered bytes it is read where it lies, which is what positioning and a take do in that case;
// else the positioning and the take run as they are. Null with the status in `status` on failure.
inline const std::uint8_t *takeRecord(const RecordReading &r, const StasisStobBlock *block, std::int32_t &status) {
    StasisFsbuf *fsbuf = r.fsbuf;
    const std::uint32_t position = block->recPos;
    if (const std::uint8_t *buffered = stasis::fsbuf::takeBufferedAt(fsbuf, position, r.blockSize))
        return buffered;
    if (const std::int32_t s = StpFsbufSetPos(fsbuf, position); s < 0) {
        status = s;
        return nullptr;
    }
    return stasis::fsbuf::take(fsbuf, r.blockSize, status);
}

// Reads one stob record into `block`. 0 or a negative status; a record without its mark in strict
// mode also leaves -29 in `code`.
inline std::int32_t thawRecord(const RecordReading &r, StasisStobBlock *block) {
    std::int32_t status = STASIS_OK;
    const std::uint8_t *record = takeRecord(r, block, status);
    if (record == nullptr) return status;
    if (record[offsetof(file::StobRecord, mark)] != file::kStobRecordMark && r.strict) {
        statusOf(r.stoc).code = STASIS_E_MARKER;
        return STASIS_E_MARKER;
    }
    fillBlock(r, record, block);
    return STASIS_OK;
}

// The records of `count` blocks, `stride` bytes apart from `block` on, in that order.
std::int32_t thawRecordRun(StasisStoc *stoc, std::byte *block, std::uint32_t count, std::uint32_t stride) {
    // The header's block size decides how much of the record is read, whatever its form byte
    // says; a size too short for the fields would have them read outside the bytes taken.
    if (headerOf(stoc).blockSize < file::kShortStobRecord) return STASIS_E_BLOCK_SIZE;
    const RecordReading r = recordReading(stoc);
    for (std::uint32_t i = 0; i < count; ++i, block += stride)
        if (const std::int32_t s = thawRecord(r, reinterpret_cast<StasisStobBlock *>(block)); s < 0) return s;
    return STASIS_OK;
}

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStocThawNumbers(StasisStoc *stoc) {
    StasisFsbuf *fsbuf = streamOf(stoc);
    StasisTableHeader &header = headerOf(stoc);
    const bool strict = isStrict(statusOf(stoc));
    std::int32_t status = STASIS_OK;
    const std::uint8_t *lead = stasis::fsbuf::take(fsbuf, file::kImageLeadBytes, status);
    if (lead == nullptr) return status;
    if (lead[offsetof(file::ImageHead, mark)] != file::kImageMark && strict) return STASIS_E_MARKER;
    header.version = lead[offsetof(file::ImageHead, version)];
    switch (header.version) {
    case file::kImageVersion1: return thawHeadVersion1(fsbuf, header);
    case file::kImageVersion0: return thawHeadVersion0(fsbuf, header);
    default: return strict ? STASIS_E_MARKER : STASIS_OK;
    }
}

extern "C" int32_t STASIS_STDCALL ThawFreezePosFi(StasisStoc *stoc, int32_t, StasisStobBlock *block,
                                                  StasisFsbuf *) {
    std::uint32_t position = 0;
    if (const std::int32_t s = takePosition(streamOf(stoc), position); s != STASIS_OK) return s;
    block->recPos = position;
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL ThawFreezePosFiV0(StasisStoc *stoc) {
    StasisFsbuf *fsbuf = streamOf(stoc);
    const StasisTableHeader &header = headerOf(stoc);
    std::uint32_t position = 0;

    if (const std::int32_t s = takePosition(fsbuf, position); s != STASIS_OK) return s;
    if ((header.tableFlags & STASIS_TABLE_S) != 0) blockOf(stoc, 0)->recPos = position;
    skipFrozenIntegers(fsbuf, 2);
    for (std::int64_t i = 1; i <= header.posCount; ++i) {
        if (const std::int32_t s = takePosition(fsbuf, position); s != STASIS_OK) return s;
        blockOf(stoc, static_cast<std::int32_t>(i))->recPos = position;
    }
    skipFrozenIntegers(fsbuf, 2);
    if (const std::int32_t s = takePosition(fsbuf, position); s != STASIS_OK) return s;
    if ((header.tableFlags & STASIS_TABLE_K) != 0) blockOf(stoc, -1)->recPos = position;
    for (std::int64_t i = 1; i <= header.negCount; ++i) {
        if (const std::int32_t s = takePosition(fsbuf, position); s != STASIS_OK) return s;
        blockOf(stoc, static_cast<std::int32_t>(-1 - i))->recPos = position;
    }
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL ThawStobFi(StasisStoc *stoc, int32_t, StasisStobBlock *block,
                                             StasisFsbuf *) {
    // The header's block size decides how much of the record is read, whatever its form byte
    // says; a size too short for the fields would have them read outside the bytes taken.
    if (headerOf(stoc).blockSize < file::kShortStobRecord) return STASIS_E_BLOCK_SIZE;
    return thawRecord(recordReading(stoc), block);
}

extern "C" int32_t STASIS_STDCALL StpStocThawStobs(StasisStoc *stoc) {
    StasisFsbuf *fsbuf = streamOf(stoc);
    switch (headerOf(stoc).version) {
    case file::kImageVersion1: {
        const std::int32_t s = walkEveryEntryByPage(stoc, [fsbuf](std::byte *block, std::uint32_t count,
                                                                  std::uint32_t stride) {
            return thawPositionRun(fsbuf, block, count, stride);
        });
        if (s < 0) return s;
        break;
    }
    case file::kImageVersion0:
        if (const std::int32_t s = ThawFreezePosFiV0(stoc); s < 0) return s;
        break;
    default: return STASIS_E_TABLE_VERSION;
    }
    return walkEveryEntryByPage(stoc, [stoc](std::byte *block, std::uint32_t count, std::uint32_t stride) {
        return thawRecordRun(stoc, block, count, stride);
    });
}
