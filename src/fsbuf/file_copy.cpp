// Whole-file copies, byte-range copies and byte-range compares between two open file handles.
// They work on the handles alone (no Fsbuf record): the host calls the whole-file copies directly,
// and blobs use the range copy and compare to move bytes between a caller's file and the
// database file. Every transfer goes through one 64 KiB heap buffer per file, one read and one
// write (two reads for a compare) per chunk; no state survives the call.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fsbuf/copy_buffer.h"
#include "fsbuf/file_ends.h"
#include "fsbuf/fsbuf.h"
#include "platform/platform.h"
#include "stasis32v45.h"

namespace stasis::fsbuf {
namespace {

using platform::FileHandle;
using platform::SeekFrom;

// The copy loop counts in 32 bits. A length the system could not tell, or one of 4 GiB or more,
// would make it copy a cut-down file and, at some lengths, report success: such a source is
// refused as unreadable instead.
std::optional<std::uint32_t> lengthIn32Bits(std::int64_t length) {
    if (length < 0 || length > std::int64_t{UINT32_MAX}) return std::nullopt;
    return static_cast<std::uint32_t>(length);
}

std::optional<std::uint32_t> lengthFromFileSize(FileHandle source) {
    return lengthIn32Bits(fileSize(source));
}

// Leaves the source's pointer at its end; the copy moves it back to 0 before reading.
std::optional<std::uint32_t> lengthFromEndPosition(FileHandle source) {
    return lengthIn32Bits(seekIn(source, 0, SeekFrom::end));
}

enum class ReadSize { exactChunk, wholeChunk };

// Moves `count` bytes from the source's file pointer to the target's, one chunk at a time. A count
// of 0 still makes one (empty) read and write. Each read must bring exactly the chunk's bytes.
std::int32_t pumpChunks(FileHandle source, FileHandle target, const CopyBuffer &buffer,
                        std::uint32_t count, ReadSize readSize) {
    std::uint32_t remaining = count;
    do {
        const std::uint32_t chunk = std::min(remaining, kCopyChunkBytes);
        const std::uint32_t asked = readSize == ReadSize::wholeChunk ? kCopyChunkBytes : chunk;
        const std::int32_t read = readFrom(source, buffer.data(), asked);
        // A read refused by another handle's lock (Windows): -7, try again.
        if (read < 0) return failedReadStatus();
        if (!movedAll(read, chunk)) return STASIS_E_READ;
        if (!movedAll(writeTo(target, buffer.data(), chunk), chunk)) return STASIS_E_WRITE;
        remaining -= chunk;
    } while (remaining > 0);
    return STASIS_OK;
}

using MeasureLength = std::optional<std::uint32_t> (*)(FileHandle source);

std::int32_t copyWholeFile(FileHandle source, FileHandle target, MeasureLength measure) {
    if (source == 0 || target == 0) return STASIS_E_BAD_ARGUMENT;
    const std::optional<std::uint32_t> length = measure(source);
    if (!length) return STASIS_E_READ;
    if (!moveTo(source, 0)) return STASIS_E_READ;
    if (!moveTo(target, 0)) return STASIS_E_WRITE;
    const CopyBuffer buffer;
    if (!buffer) return STASIS_E_NO_MEMORY;

    // Every read asks for a whole chunk, so a source that grew since it was measured delivers
    // more than expected at a short last chunk, and the copy fails instead of cutting it.
    return pumpChunks(source, target, buffer, *length, ReadSize::wholeChunk);
}

std::int32_t copyRange(FileHandle source, FileHandle target, std::uint32_t sourceOffset,
                       std::uint32_t targetOffset, std::uint32_t count) {
    if (source == 0 || target == 0) return STASIS_E_BAD_ARGUMENT;
    if (!moveTo(source, sourceOffset)) return STASIS_E_READ;
    if (!moveTo(target, targetOffset)) return STASIS_E_WRITE;
    const CopyBuffer buffer;
    if (!buffer) return STASIS_E_NO_MEMORY;

    return pumpChunks(source, target, buffer, count, ReadSize::exactChunk);
}

// 1 when the ranges hold the same bytes, 0 at the first chunk that differs, -1 when either range
// cannot be read in full (a range past the end of its file is unreadable, not different).
std::int32_t compareRanges(FileHandle first, FileHandle second, std::uint32_t firstOffset,
                           std::uint32_t secondOffset, std::uint32_t count) {
    constexpr std::int32_t kEqual = 1;
    constexpr std::int32_t kDifferent = 0;
    if (first == 0 || second == 0) return STASIS_E_BAD_ARGUMENT;
    if (!moveTo(first, firstOffset) || !moveTo(second, secondOffset)) return STASIS_E_READ;
    const CopyBuffer firstBuffer;
    if (!firstBuffer) return STASIS_E_NO_MEMORY;
    const CopyBuffer secondBuffer;
    if (!secondBuffer) return STASIS_E_NO_MEMORY;

    std::uint32_t remaining = count;
    do {
        const std::uint32_t chunk = std::min(remaining, kCopyChunkBytes);
        if (!movedAll(readFrom(first, firstBuffer.data(), chunk), chunk) ||
            !movedAll(readFrom(second, secondBuffer.data(), chunk), chunk)) {
            return STASIS_E_READ;
        }
        remaining -= chunk;
        if (std::memcmp(firstBuffer.data(), secondBuffer.data(), chunk) != 0) return kDifferent;
    } while (remaining > 0);
    return kEqual;
}

}  // namespace
}  // namespace stasis::fsbuf

extern "C" int32_t STASIS_STDCALL StpFileCopy(uint32_t source, uint32_t target) {
    return stasis::fsbuf::copyWholeFile(source, target, stasis::fsbuf::lengthFromFileSize);
}

// Does exactly what StpFileCopy does; the host knows the copy by both names.
extern "C" int32_t STASIS_STDCALL StpFileCopyToStg(uint32_t source, uint32_t target) {
    return stasis::fsbuf::copyWholeFile(source, target, stasis::fsbuf::lengthFromFileSize);
}

// Measures the source by moving its pointer to the end rather than by asking for its size.
extern "C" int32_t STASIS_STDCALL StpFileCopyFromStg(uint32_t source, uint32_t target) {
    return stasis::fsbuf::copyWholeFile(source, target, stasis::fsbuf::lengthFromEndPosition);
}

extern "C" int32_t STASIS_STDCALL StpCopyStreamOffset(uint32_t source, uint32_t target,
                                                      uint32_t sourceOffset, uint32_t targetOffset,
                                                      uint32_t count) {
    return stasis::fsbuf::copyRange(source, target, sourceOffset, targetOffset, count);
}

extern "C" int32_t STASIS_STDCALL StpCompareStreamOffset(uint32_t first, uint32_t second,
                                                         uint32_t firstOffset,
                                                         uint32_t secondOffset, uint32_t count) {
    return stasis::fsbuf::compareRanges(first, second, firstOffset, secondOffset, count);
}

// Kept in the export table for hosts that look it up; it hands out nothing.
extern "C" int32_t STASIS_STDCALL GetFileAPIPointers(uint32_t /*ignored*/) { return 0; }
