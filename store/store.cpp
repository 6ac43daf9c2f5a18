// stasis::Store: opening, closing, committing and compressing a database file. The values
// themselves go in and out in store_values.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "refhost/file_convention.h"
#include "stasis32v45.h"
#include "store_impl.h"
#include "store_internals.h"

namespace stasis {

// The reference host's helpers for records and tagged words.
using namespace refhost;

int openHighDescriptor(const std::string &path, int flags, unsigned mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 || fd >= 3) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// ---- Store: the public face ------------------------------------------------------------------

namespace {

const std::string kNoPath;

// A Library that did not load or bind the shipped library: every store made with it answers why.
Status usable(const Library &library) { return library.status(); }

}  // namespace

Result<Store> Store::create(Library &library, const std::string &path, bool overwrite) {
    if (Status s = usable(library); !s) return s;
    auto impl = std::make_unique<Impl>(*Internals::impl(library), path);
    if (Status s = impl->openFile(true, overwrite); !s) return s;
    impl->database = std::make_unique<refhost::Database>(impl->refHost(), static_cast<std::uint32_t>(impl->fd));
    // A new database commits its empty table at once, so that every file a Store leaves behind
    // names a root table and can be opened.
    if (std::int32_t s = impl->database->create(); s < 0) return Status::fromLibrary(s, "writing the file head");
    if (Status s = impl->commit(); !s) return s;
    return Store(std::move(impl));
}

Result<Store> Store::open(Library &library, const std::string &path) {
    if (Status s = usable(library); !s) return s;
    auto impl = std::make_unique<Impl>(*Internals::impl(library), path);
    if (Status s = impl->openFile(false, false); !s) return s;
    if (Status s = impl->load(); !s) return s;
    return Store(std::move(impl));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store &&) noexcept = default;
Store &Store::operator=(Store &&) noexcept = default;
Store::~Store() = default;

Status Store::put(Key key, const Value &value) {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->put(key, value);
}

Result<Value> Store::get(Key key) {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->get(key);
}

Status Store::commit() {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->commit();
}

Status Store::close() {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->close();
}

Status Store::reopen() {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->reopen();
}

Result<Store> Store::compressTo(const std::string &path, CompressReport *report) {
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->compressTo(path, report);
}

bool Store::isOpen() const { return impl_ && impl_->isOpen(); }
const std::string &Store::path() const { return impl_ ? impl_->path : kNoPath; }
Store::Key Store::size() const { return impl_ ? impl_->size() : 0; }
std::uint64_t Store::fileBytes() const { return impl_ ? impl_->fileBytes() : 0; }
bool Store::hasUncommitted() const { return impl_ && impl_->uncommitted; }

// ---- Store: opening and closing ----------------------------------------------------------------

Status Store::Impl::openFile(bool create, bool overwrite) {
    const int flags = O_RDWR | (create ? O_CREAT | (overwrite ? O_TRUNC : O_EXCL) : 0);
    fd = openHighDescriptor(path, flags);
    if (fd < 0)
        return Status::error(Status::Code::io, (create ? "cannot create " : "cannot open ") + path, 0, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Status::error(Status::Code::io, "cannot measure " + path, 0, errno);
    if (!S_ISREG(st.st_mode)) return Status::error(Status::Code::badArgument, path + " is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return Status::error(Status::Code::damaged, path + " is larger than 4 GiB: no database is");
    return Status::ok();
}

Status Store::Impl::load() {
    FileHead head{};
    const ssize_t got = pread(fd, &head, sizeof head, 0);
    if (got < 0) return Status::error(Status::Code::io, "cannot read " + path, 0, errno);
    if (static_cast<std::size_t>(got) < sizeof head || std::memcmp(head.magic, STASIS_FILE_MAGIC, 4) != 0)
        return Status::error(Status::Code::damaged, path + " is not a stasis database (no STDB file head)");
    if (rootRecordPos(head) == 0)
        return Status::error(Status::Code::damaged, path + " names no root table (a pool file, or never committed)");
    database = std::make_unique<refhost::Database>(refHost(), static_cast<std::uint32_t>(fd));
    const std::int32_t read = database->load();
    if (read < 0) {
        database.reset();
        return Status::fromLibrary(read, "reading the tables of " + path);
    }
    uncommitted = false;
    return Status::ok();
}

Status Store::Impl::close() {
    if (!isOpen()) return Status::error(Status::Code::closed, path + " is closed");
    const std::int32_t flushed = StpFsbufFlush(database->fsbuf());
    database.reset();
    const int closed = ::close(std::exchange(fd, -1));
    if (flushed < 0) return Status::fromLibrary(flushed, "writing back " + path);
    if (closed != 0) return Status::error(Status::Code::io, "closing " + path, 0, errno);
    return Status::ok();
}

Status Store::Impl::reopen() {
    if (isOpen())
        if (Status s = close(); !s) return s;
    if (Status s = openFile(false, false); !s) return s;
    return load();
}

Status Store::Impl::checkOpen() const {
    if (!isOpen()) return Status::error(Status::Code::closed, path + " is closed");
    return Status::ok();
}

Store::Key Store::Impl::size() const {
    if (!isOpen()) return 0;
    return static_cast<Key>(std::max(0, database->data().headerRecord().posCount));
}

std::uint64_t Store::Impl::fileBytes() const {
    if (!isOpen()) return 0;
    return StpFsbufSize(database->fsbuf());
}

Status Store::Impl::checkRoom(std::uint64_t bytes) const {
    // A value record takes its size class's extent (up to about a tenth more than the bytes),
    // and a stob record and the table image grow beside it.
    const std::uint64_t need = bytes + bytes / 8 + 256;
    if (fileBytes() + need > kMaxFileBytes)
        return Status::error(Status::Code::fileFull, path + " would pass 4 GiB, the last position a file can name (" +
                                                         std::to_string(fileBytes()) + " bytes now, " +
                                                         std::to_string(bytes) + " more asked)");
    return Status::ok();
}

void Store::Impl::release() {
    if (database) StpFsbufFlush(database->fsbuf());
    database.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// ---- Store: commit and compress ----------------------------------------------------------------

Status Store::Impl::commit() {
    if (Status s = checkOpen(); !s) return s;
    if (std::int32_t s = database->commit(); s < 0) return Status::fromLibrary(s, "committing " + path);
    // The recorded length lets a reader (stasis check) tell a file cut short from a whole one.
    StasisFsbuf *fsbuf = database->fsbuf();
    if (std::int32_t s = StpFsbufMisc(fsbuf, STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return Status::fromLibrary(s, "recording the length of " + path);
    if (std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return Status::fromLibrary(s, "writing back " + path);
    uncommitted = false;
    return Status::ok();
}

Result<Store> Store::Impl::compressTo(const std::string &targetPath, CompressReport *report) {
    if (Status s = checkOpen(); !s) return s;
    if (uncommitted)
        return Status::error(Status::Code::uncommitted,
                             "compress copies committed values only: commit " + path + " first");
    auto target = std::make_unique<Impl>(*library, targetPath);
    if (Status s = target->openFile(true, true); !s) return s;
    const std::uint64_t before = fileBytes();
    // Removed entries at the end of the table are left out of the copy (the source is read again
    // from its file afterwards, or its count put back).
    const Key entries = size();
    database->data().setCounts(static_cast<std::int32_t>(lastKeptKey()), 0);
    const std::int32_t compressed = database->compress(static_cast<std::uint32_t>(target->fd));
    if (compressed < 0) {
        database->data().setCounts(static_cast<std::int32_t>(entries), 0);
        // The database is still bound to the source and describes it; the partial target goes.
        target->release();
        ::unlink(targetPath.c_str());
        return Status::fromLibrary(compressed, "compressing " + path + " into " + targetPath);
    }
    CompressReport counts;
    std::copy(std::begin(database->status().blockCounts), std::end(database->status().blockCounts),
              counts.blockCounts);
    // The tables now describe the target: the source is read again from its own file, and the
    // target is opened as a database of its own.
    database.reset();
    if (Status s = load(); !s) return s;
    if (Status s = target->load(); !s) return s;
    // The compacted head carries the source's recorded length: record the target's own.
    if (std::int32_t s = StpFsbufMisc(target->database->fsbuf(), STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return Status::fromLibrary(s, "recording the length of " + targetPath);
    if (std::int32_t s = StpFsbufFlush(target->database->fsbuf()); s < 0)
        return Status::fromLibrary(s, "writing back " + targetPath);
    counts.bytesBefore = before;
    counts.bytesAfter = target->fileBytes();
    if (report != nullptr) *report = counts;
    return Store(std::move(target));
}

}  // namespace stasis
