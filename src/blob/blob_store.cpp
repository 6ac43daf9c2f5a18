// The three blob stores. A store appends a blob record at the end of the database file, makes it
// the stob's committed value and rewrites the stob's record at once: a blob needs no save.
//
// Shared databases (mode M): the whole append, stob record included, runs under the append lock
// (the append lock), so that two processes storing at once cannot both take the same end of the file.
//
// Power loss: the blob record is flushed to the disk before the stob's record is rewritten to name
// it, and that rewrite is one write of a record that lies within one sector. Whenever the power
// goes, the record names the old blob or the new one, and the one it names is whole.
//
// A store that fails once it has taken the end of the file leaves the file as it found it: the
// CutBackOnFailure guard cuts it back and restores the stob's positions (and the stob's record,
// when its rewrite may have reached the file). The guard is declared after the append lock, so
// the file is cut back while the lock is still held.
#include <optional>

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "host/size_classes.h"
#include "image/append_lock.h"
#include "blob/blob_cut_back.h"
#include "layout/blob_record.h"
#include "blob/blobs.h"
#include "image/record_writers.h"
#include "table/stoc.h"

namespace stasis::stoc {

namespace {

using namespace blob;
using namespace layout::blob;
using layout::kEndMark;
using layout::kValueRecordMark;

// Where the blob's bytes come from.
struct Source {
    enum class Kind { file, bytes, none } kind;
    std::uint32_t file = 0;
    HostWord object = 0;
};

class Store {
public:
    Store(StasisStoc *stoc, std::int32_t fi)
        : stoc_(stoc), fi_(fi), status_(statusOf(stoc)), fsbuf_(host::record<StasisFsbuf>(stoc->fsbuf)) {}

    std::int32_t run(const Source &source);

private:
    bool refuse(std::int32_t code) {
        status_.code = static_cast<std::int16_t>(code);
        return false;
    }
    bool admitted(const Source &source);
    void markEntry(StasisStobBlock *block);
    std::optional<std::uint32_t> lengthOf(const Source &source);
    bool append(const Source &source, StasisStobBlock *block, std::uint32_t length);
    bool putHead(std::uint32_t sizeClass, std::uint32_t length);
    bool writeBytes(const Source &source, std::uint32_t at, std::uint32_t length);
    bool putMarkAt(std::uint32_t position);
    std::int32_t freezeStobUnderAppendLock(StasisStobBlock *block);
    std::uint32_t recordSize() const { return headerOf(stoc_).blockSize; }

    StasisStoc *stoc_;
    std::int32_t fi_;
    StasisStatusRecord &status_;
    StasisFsbuf *fsbuf_;
};

bool Store::admitted(const Source &source) {
    if ((status_.mode & (STASIS_MODE_O | STASIS_MODE_Y)) != STASIS_MODE_O)
        return refuse(STASIS_E_NOT_OPEN);
    if ((status_.mode & STASIS_MODE_N) != 0) return refuse(STASIS_E_IN_FREEZE);
    if (source.kind == Source::Kind::bytes && !host::isByteObject(source.object))
        return refuse(STASIS_E_BAD_ARGUMENT);
    // Entries 0 and -1 are always accepted: storing a blob brings them into use.
    return fi_ == 0 || fi_ == -1 || checkFix(stoc_, fi_) != 0;
}

// The entry is marked before any byte is written, and stays marked if the store then fails.
void Store::markEntry(StasisStobBlock *block) {
    block->flags = static_cast<std::uint8_t>((block->flags | STASIS_STOB_V | STASIS_STOB_U) &
                                             ~(STASIS_STOB_F | STASIS_STOB_D));
    status_.mode = static_cast<std::uint16_t>(status_.mode | STASIS_MODE_D);
    StasisTableHeader &header = headerOf(stoc_);
    if (fi_ == 0) header.tableFlags = static_cast<std::uint16_t>(header.tableFlags | STASIS_TABLE_S);
    if (fi_ == -1) header.tableFlags = static_cast<std::uint16_t>(header.tableFlags | STASIS_TABLE_K);
}

// The blob's length, or nothing (with `code` set) when it cannot be stored. A source file whose
// size the system cannot tell, or one too long for a 32-bit length, is refused as unreadable
// rather than stored cut down.
std::optional<std::uint32_t> Store::lengthOf(const Source &source) {
    switch (source.kind) {
    case Source::Kind::none: return 0u;
    // The object's size as its header states it: the extra byte that some objects count beyond
    // their contents is stored with the blob, and comes back with it.
    case Source::Kind::bytes: return host::statedSize(source.object);
    case Source::Kind::file: break;
    }
    if (source.file == 0) {
        refuse(STASIS_E_BAD_ARGUMENT);
        return std::nullopt;
    }
    const std::int64_t size = fsbuf::fileSize(source.file);
    if (size < 0 || size > std::int64_t{kLargestLength}) {
        refuse(STASIS_E_READ);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(size);
}

bool Store::putHead(std::uint32_t sizeClass, std::uint32_t length) {
    for (const std::uint32_t byte : {std::uint32_t{kValueRecordMark}, sizeClass, std::uint32_t{kBlobMark}}) {
        if (const std::int32_t status = StpFsbufPutByte(fsbuf_, byte); status != STASIS_OK)
            return refuse(status);
    }
    if (const std::int32_t status = fsbuf::FsbufPutLong(fsbuf_, length); status != STASIS_OK)
        return refuse(status);
    return true;
}

// The bytes go straight to the database file at `at`, never through the Fsbuf buffer.
bool Store::writeBytes(const Source &source, std::uint32_t at, std::uint32_t length) {
    switch (source.kind) {
    case Source::Kind::none: return true;
    case Source::Kind::file: {
        const std::int32_t status = StpCopyStreamOffset(source.file, fsbuf::fileOf(fsbuf_), 0, at, length);
        return status == STASIS_OK || refuse(status);
    }
    case Source::Kind::bytes:
        return fsbuf::writeDirectAt(fsbuf_, at, host::body(source.object), length) || refuse(STASIS_E_WRITE);
    }
    return true;
}

// The stob's record is written under this store's append lock: the store holds the append lock already.
std::int32_t Store::freezeStobUnderAppendLock(StasisStobBlock *block) {
    return freezeStob(stoc_, block, AppendLockHolder::caller);
}

bool Store::putMarkAt(std::uint32_t position) {
    if (const std::int32_t status = StpFsbufSetPos(fsbuf_, position); status != STASIS_OK)
        return refuse(status);
    if (const std::int32_t status = StpFsbufPutByte(fsbuf_, kEndMark); status != STASIS_OK)
        return refuse(status);
    return true;
}

bool Store::append(const Source &source, StasisStobBlock *block, std::uint32_t length) {
    const std::uint32_t sizeClass = StasisInt2Ruff(length + kClassedHeadBytes);
    const std::uint32_t classBytes = host::ruffBound(static_cast<std::uint8_t>(sizeClass));
    // A length that no class holds would leave a record whose class claims fewer bytes than it
    // has: a compress, which copies a record by its class, would cut the blob.
    if (classBytes < length + kClassedHeadBytes) return refuse(STASIS_E_BAD_ARGUMENT);

    AppendLock appendLock(fsbuf_, (status_.mode & STASIS_MODE_M) != 0);
    if (const std::int32_t status = appendLock.take(); status != STASIS_OK) return refuse(status);

    std::uint32_t position = 0;
    // Refused before anything is written when the record would pass the last position.
    if (fsbuf::streamSize(fsbuf_, position, sizeof(layout::ValueRecordHead) + std::uint64_t{classBytes}) != STASIS_OK ||
        position == 0)
        return refuse(STASIS_E_WRITE);  // an empty file cannot take records (the head lives at 0)
    CutBackOnFailure cutBack(fsbuf_, position, block);

    if (StpFsbufSetPos(fsbuf_, position) != STASIS_OK) return refuse(STASIS_E_WRITE);
    if (!putHead(sizeClass, length)) return false;

    // Writing the head back first puts the bytes right behind it on the file.
    std::uint32_t firstByte = 0;
    if (const std::int32_t status = fsbuf::streamSize(fsbuf_, firstByte); status != STASIS_OK)
        return refuse(status);
    if (!writeBytes(source, firstByte, length)) return false;

    if (source.kind != Source::Kind::none && length < classBytes) {
        const Extent extent = extentOf(length, classBytes);
        if (!putMarkAt(position + extent.firstEndMark) || !putMarkAt(position + extent.secondEndMark))
            return false;
    }

    // The blob record is on the disk before anything names it: otherwise a power loss could keep
    // the stob record's new position and lose the bytes it names, and the entry would have
    // neither its old blob nor the new one. The bytes went around the buffer, so the system is
    // asked to flush even when the buffer holds nothing dirty.
    if (const std::int32_t status = fsbuf::syncToDisk(fsbuf_); status != STASIS_OK) return refuse(status);

    // Then the rename: the stob record is rewritten in place by one write of its 12 or 20 bytes,
    // which lie within one sector, so that the disk keeps either the old record or the new one.
    if (block->recPos != 0 && !cutBack.keepRecordAt(block->recPos, recordSize())) return refuse(STASIS_E_READ);
    block->valPos = position;
    block->valPosNew = 0;
    // A stob without a record gets one appended behind the blob record, inside this append.
    if (const std::int32_t status = freezeStobUnderAppendLock(block); status < 0)
        return refuse(status);
    if (const std::int32_t status = fsbuf::syncToDisk(fsbuf_); status != STASIS_OK)
        return refuse(status);
    cutBack.commit();

    // The blob is stored; a lock that cannot be given back is still reported.
    if (const std::int32_t status = appendLock.release(); status != STASIS_OK) return refuse(status);
    return true;
}

std::int32_t Store::run(const Source &source) {
    if (!admitted(source)) return 0;
    StasisStobBlock *block = blockOf(stoc_, fi_);
    markEntry(block);
    const std::optional<std::uint32_t> length = lengthOf(source);
    if (!length) return 0;
    return append(source, block, *length) ? 1 : 0;
}

}  // namespace

std::int32_t StpStocAtFiPutBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t source) {
    return Store(stoc, fi).run({Source::Kind::file, source});
}

std::int32_t StpStocAtFiPutNullBlob(StasisStoc *stoc, std::int32_t fi) {
    return Store(stoc, fi).run({Source::Kind::none});
}

std::int32_t StpStocAtFiPutMemBlob(StasisStoc *stoc, std::int32_t fi, HostWord byteObject) {
    return Store(stoc, fi).run({Source::Kind::bytes, 0, byteObject});
}

}  // namespace stasis::stoc
