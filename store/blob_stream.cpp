// stasis::Store: blobs read in pieces, so that a blob of any length can be read back (get() holds
// at most kMaxValueBytes in memory). The blob record's head is read and checked here, then its
// bytes go straight from the database file to the caller, kBlobPieceBytes at a time, as the
// library's own blob readers move them without the Fsbuf.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "layout/blob_record.h"
#include "layout/value_record.h"
#include "stasis32v45.h"
#include "api_lock.h"
#include "store_impl.h"

namespace stasis {

using namespace refhost;
namespace blob = layout::blob;

namespace {

// Where a blob's bytes stand in the database file and how many there are.
struct BlobPlace {
    std::uint64_t firstByte = 0;
    std::uint64_t length = 0;
};

// A descriptor closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    // Closes now, answering close()'s result.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

bool readFully(int fd, std::uint8_t *into, std::size_t count, std::uint64_t at) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        at += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeFully(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace

Result<std::uint64_t> Store::blobSize(Key key) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->blobSize(key);
}

Status Store::readBlob(Key key, const std::function<Status(std::span<const std::uint8_t>)> &sink) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->readBlob(key, sink);
}

Status Store::blobToFile(Key key, const std::string &path) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->blobToFile(key, path);
}

namespace {

// The blob record of entry `key`: the committed value (a blob is committed when it is put), read
// from the file and checked as the library's readers check it.
Result<BlobPlace> placeOf(Store::Impl &store, Store::Key key) {
    if (Status s = store.checkOpen(); !s) return s;
    const std::string where = "reading the blob at entry " + std::to_string(key);
    if (!store.holdsValue(key)) return Status::error(Status::Code::notFound, "entry " + std::to_string(key) + " holds no value");
    const auto fi = static_cast<std::int32_t>(key);
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(store.database->data().stoc()), fi);
    if ((block->flags & STASIS_STOB_U) == 0 || store.database->heldTable(fi) != nullptr)
        return Status::error(Status::Code::badArgument, "entry " + std::to_string(key) + " holds no blob");
    // The head was written back by the blob's store; anything the Fsbuf still holds goes first,
    // so that the file is read as the library would read it.
    if (std::int32_t s = StpFsbufFlush(store.database->fsbuf()); s < 0) return Status::fromLibrary(s, where);
    blob::BlobRecordHead head{};
    if (!readFully(store.fd, reinterpret_cast<std::uint8_t *>(&head), sizeof head, block->valPos))
        return Status::error(Status::Code::damaged, where + ": its record at " + std::to_string(block->valPos) +
                                                        " cannot be read");
    if (head.mark != layout::kValueRecordMark || head.blobMark != blob::kBlobMark)
        return Status::error(Status::Code::damaged, where + ": the record at " + std::to_string(block->valPos) +
                                                        " is no blob record");
    BlobPlace place;
    place.firstByte = std::uint64_t{block->valPos} + blob::kHeadBytes;
    for (int i = 3; i >= 0; --i) place.length = place.length << 8 | head.length[i];
    if (place.firstByte + place.length > store.fileBytes())
        return Status::error(Status::Code::damaged, where + ": its " + std::to_string(place.length) +
                                                        " bytes run past the end of the file");
    return place;
}

}  // namespace

Result<std::uint64_t> Store::Impl::blobSize(Key key) {
    Result<BlobPlace> place = placeOf(*this, key);
    if (!place) return place.status();
    return place.value().length;
}

Status Store::Impl::readBlob(Key key, const std::function<Status(std::span<const std::uint8_t>)> &sink) {
    Result<BlobPlace> place = placeOf(*this, key);
    if (!place) return place.status();
    const std::uint64_t length = place.value().length;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlobPieceBytes)));
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kBlobPieceBytes));
        if (!readFully(fd, piece.data(), n, place.value().firstByte + done))
            return Status::error(Status::Code::io, "reading the blob at entry " + std::to_string(key) + " from " + path,
                                 0, errno);
        if (Status s = sink(std::span<const std::uint8_t>(piece.data(), n)); !s) return s;
        done += n;
    }
    return Status::ok();
}

Status Store::Impl::blobToFile(Key key, const std::string &targetPath) {
    // Refused before the target is touched when the entry holds no blob.
    if (Result<BlobPlace> place = placeOf(*this, key); !place) return place.status();
    FileDescriptor target(::open(targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (target.get() < 0) return Status::error(Status::Code::io, "cannot create " + targetPath, 0, errno);
    Status written = readBlob(key, [&](std::span<const std::uint8_t> bytes) {
        if (writeFully(target.get(), bytes)) return Status::ok();
        return Status::error(Status::Code::io, "writing " + targetPath, 0, errno);
    });
    if (written && target.close() != 0) written = Status::error(Status::Code::io, "closing " + targetPath, 0, errno);
    if (!written) {
        target.close();
        ::unlink(targetPath.c_str());
    }
    return written;
}

}  // namespace stasis
