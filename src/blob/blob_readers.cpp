// The four blob readers. The head is read through the Fsbuf; the blob's bytes go straight between
// the database file and the caller's file or byte object, with the file pointer set explicitly,
// so that a blob of any length never passes through the Fsbuf buffer.
#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "blob/blob_reach.h"
#include "blob/blobs.h"
#include "table/stoc.h"

namespace stasis::stoc {

namespace {

using blob::Reach;
using blob::reachBlob;

const StasisFsbuf *databaseStream(const StasisStoc *stoc) { return host::record<StasisFsbuf>(stoc->fsbuf); }

std::uint32_t databaseFile(const StasisStoc *stoc) { return fsbuf::fileOf(databaseStream(stoc)); }

}  // namespace

std::int32_t StpStocAtFiGetBlobSize(StasisStoc *stoc, std::int32_t fi) {
    const blob::Reached blob = reachBlob(stoc, fi);
    switch (blob.outcome) {
    case Reach::found: return static_cast<std::int32_t>(blob.length);
    case Reach::lengthUnreadable: return -1;
    default: return 0;
    }
}

std::int32_t StpStocAtFiGetBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t target) {
    const blob::Reached blob = reachBlob(stoc, fi);
    if (blob.outcome != Reach::found) return 0;
    const std::int32_t status =
        StpCopyStreamOffset(databaseFile(stoc), target, blob.firstByte, 0, blob.length);
    if (status < 0) {
        statusOf(stoc).code = static_cast<std::int16_t>(status);
        return 0;
    }
    return 1;
}

std::int32_t StpStocAtFiBlobToMem(StasisStoc *stoc, std::int32_t fi, HostWord byteObject) {
    StasisStatusRecord &status = statusOf(stoc);
    const blob::Reached blob = reachBlob(stoc, fi);
    if (blob.outcome != Reach::found) return 0;
    // The length comes from the file: it decides how many bytes land in the object only after it
    // has been checked against the object's own size.
    // The object's stated size, extra byte included, as a store counts it.
    if (!host::isByteObject(byteObject) || host::statedSize(byteObject) < blob.length) {
        status.code = STASIS_E_BAD_ARGUMENT;
        return 0;
    }
    // A read refused by another handle's lock (Windows) leaves -7: try again.
    if (const std::int32_t s = fsbuf::readDirectAt(databaseStream(stoc), blob.firstByte, host::body(byteObject), blob.length);
        s != STASIS_OK) {
        status.code = static_cast<std::int16_t>(s);
        return 0;
    }
    return 1;
}

std::int32_t StpStocAtFiCompareBlob(StasisStoc *stoc, std::int32_t fi, std::uint32_t other) {
    const blob::Reached blob = reachBlob(stoc, fi);
    switch (blob.outcome) {
    case Reach::found:
        return StpCompareStreamOffset(databaseFile(stoc), other, blob.firstByte, 0, blob.length);
    case Reach::refused: return statusOf(stoc).code;
    case Reach::notABlob: return -1;
    case Reach::lengthUnreadable: return STASIS_E_MARKER;
    }
    return -1;
}

}  // namespace stasis::stoc
