#include "blob/blob_reach.h"

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "layout/blob_record.h"
#include "layout/value_record.h"
#include "table/stoc.h"

namespace stasis::stoc::blob {

namespace {

using layout::kValueRecordMark;
using layout::blob::kBlobMark;

// Entries 0 and -1 are reached without checkFix: the table flags say whether they are in use,
// and their blocks always exist.
bool indexAccepted(StasisStoc *stoc, std::int32_t fi) {
    return fi == 0 || fi == -1 || checkFix(stoc, fi) != 0;
}

// The readers' codes when the value record is no blob record: the head could not be read at all
// (-1, as every failed read), or it was read and its marks are not FD .. D5 (-29, an unexpected
// record marker). Either way the host sees a code and knows that no blob was read.
Reached notABlob(StasisStatusRecord &status, std::int16_t code) {
    status.code = code;
    return {Reach::notABlob};
}

// A byte of the head that could not be read: refused by another handle's lock (Windows), which
// is -7 and no verdict on the record (the host tries again), or failed (-1).
Reached unreadHead(StasisStatusRecord &status, std::int32_t byteStatus) {
    if (byteStatus == STASIS_E_LOCK) {
        status.code = STASIS_E_LOCK;
        return {Reach::refused};
    }
    return notABlob(status, STASIS_E_READ);
}

}  // namespace

Reached reachBlob(StasisStoc *stoc, std::int32_t fi) {
    StasisStatusRecord &status = statusOf(stoc);
    if ((status.mode & STASIS_MODE_O) == 0) {
        status.code = STASIS_E_NOT_OPEN;
        return {Reach::refused};
    }
    if ((status.mode & STASIS_MODE_N) != 0) {
        status.code = STASIS_E_IN_FREEZE;
        return {Reach::refused};
    }
    if (!indexAccepted(stoc, fi)) return {Reach::refused};

    // Only the committed value can be a blob: a blob store commits at once and clears valPosNew.
    auto *fsbuf = host::record<StasisFsbuf>(stoc->fsbuf);
    if (StpFsbufSetPos(fsbuf, blockOf(stoc, fi)->valPos) != STASIS_OK)
        return notABlob(status, STASIS_E_READ);

    const std::int32_t mark = StpFsbufGetByte(fsbuf);
    if (mark < 0) return unreadHead(status, mark);
    if (mark != kValueRecordMark) return notABlob(status, STASIS_E_MARKER);
    // The class is not needed to read the blob; strict mode still checks it, as every position
    // taken from the file is checked there before it is used.
    const std::int32_t sizeClass = StpFsbufGetByte(fsbuf);
    if (sizeClass < 0) return unreadHead(status, sizeClass);
    if ((status.mode & STASIS_MODE_T) != 0 && (sizeClass == 0 || sizeClass > layout::kLargestStrictClass))
        return notABlob(status, STASIS_E_MARKER);
    const std::int32_t blobMark = StpFsbufGetByte(fsbuf);
    if (blobMark < 0) return unreadHead(status, blobMark);
    if (blobMark != kBlobMark) return notABlob(status, STASIS_E_MARKER);

    const std::int32_t length = fsbuf::FsbufGetLong(fsbuf);
    if (length == -1) {
        // The word's read refused by another handle's lock leaves the system's code behind.
        if (fsbuf::readRefusedByLock(fsbuf)) return unreadHead(status, STASIS_E_LOCK);
        return {Reach::lengthUnreadable};
    }
    return {Reach::found, static_cast<std::uint32_t>(length), StpFsbufGetPos(fsbuf)};
}

}  // namespace stasis::stoc::blob
