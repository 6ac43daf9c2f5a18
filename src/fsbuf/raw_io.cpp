// The raw transfers: exactly one system call each, at the file pointer as the caller left it.
// Everything above them decides where the file pointer stands and what a short count means.
#include "fsbuf/file_ends.h"
#include "fsbuf/fsbuf.h"
#include "platform/platform.h"

namespace stasis::fsbuf {

namespace {

// A record without a file cannot transfer (-1); a count of 0 needs no system call.
template <typename Transfer>
std::int32_t transfer(const StasisFsbuf *fsbuf, std::uint32_t count, Transfer call) {
    if (!hasFile(fsbuf)) return -1;
    if (count == 0) return 0;
    return call();
}

}  // namespace

bool seekFile(const StasisFsbuf *fsbuf, std::uint32_t position) {
    return seekIn(fsbuf->hFile, position, platform::SeekFrom::start) >= 0;
}

bool moveTo(std::uint32_t handle, std::uint32_t offset) {
    return seekIn(handle, offset, platform::SeekFrom::start) == std::int64_t{offset};
}

std::int64_t fileSize(std::uint32_t handle) { return askSize(handle); }

std::int32_t writebuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count) {
    return transfer(fsbuf, count,
                    [&] { return writeTo(fsbuf->hFile, bufferOf(fsbuf) + offset, count); });
}

std::int32_t readbuf(StasisFsbuf *fsbuf, std::uint32_t offset, std::uint32_t count) {
    return transfer(fsbuf, count,
                    [&] { return readFrom(fsbuf->hFile, bufferOf(fsbuf) + offset, count); });
}

std::int32_t writemem(StasisFsbuf *fsbuf, const void *source, std::uint32_t count) {
    return transfer(fsbuf, count, [&] { return writeTo(fsbuf->hFile, source, count); });
}

std::int32_t readmem(StasisFsbuf *fsbuf, void *destination, std::uint32_t count) {
    return transfer(fsbuf, count, [&] { return readFrom(fsbuf->hFile, destination, count); });
}

}  // namespace stasis::fsbuf
