// stasis::Store: opening, closing and committing a database file. The values themselves go in
// and out in store_values.cpp, the compress in compress_to.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api_lock.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"
#include "store_impl.h"
#include "store_internals.h"

namespace stasis {

// The reference host's helpers for records and tagged words.
using namespace refhost;

// A failed open (-1 with errno) or a descriptor already at 3 or above is returned unchanged. A
// descriptor of 0, 1 or 2 is duplicated to the lowest free number at or above 3, and the low one
// is closed. errno is saved across that close so that a failed duplicate reports its own error,
// with -1 returned.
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

// path() of a moved-from Store has no Impl to read, so it returns a reference to this static,
// which stays valid.
const std::string kNoPath;

// A Library that did not load or bind the shipped library: every store made with it answers why.
Status usable(const Library &library) { return library.status(); }

}  // namespace

// The API lock is held throughout, and the steps run in order. The file is opened and claimed,
// then a Database is built on its descriptor, the file head is written, and the empty table is
// committed. If any step fails, impl is destroyed on return, and its destructor's release()
// flushes, unclaims and closes whatever was opened.
Result<Store> Store::create(Library &library, const std::string &path, bool overwrite) {
    auto api = lockApi();
    if (Status s = usable(library); !s) return s;
    return outOfMemoryAsStatus("creating a database", [&]() -> Result<Store> {
        auto impl = std::make_unique<Impl>(*Internals::impl(library), path);
        if (Status s = impl->openFile(true, overwrite); !s) return s;
        // fd is at least 3 here, never the 0 that the library reads as no file.
        impl->database = std::make_unique<refhost::Database>(impl->refHost(), static_cast<std::uint32_t>(impl->fd));
        // A new database commits its empty table at once, so that every file a Store leaves
        // behind names a root table and can be opened.
        if (std::int32_t s = impl->database->create(); s < 0) return Status::fromLibrary(s, "writing the file head");
        if (Status s = impl->commit(); !s) return s;
        return Store(std::move(impl));
    });
}

namespace {

// Used by both open and openReadOnly. readOnly must already be set on impl, because openFile picks
// O_RDONLY and the claim's access from it, and load checks it.
Status openExisting(Store::Impl &impl) {
    if (Status s = impl.openFile(false, false); !s) return s;
    return impl.load();
}

}  // namespace

Result<Store> Store::open(Library &library, const std::string &path) {
    auto api = lockApi();
    if (Status s = usable(library); !s) return s;
    return outOfMemoryAsStatus("opening a database", [&]() -> Result<Store> {
        auto impl = std::make_unique<Impl>(*Internals::impl(library), path);
        if (Status s = openExisting(*impl); !s) return s;
        return Store(std::move(impl));
    });
}

Result<Store> Store::openReadOnly(Library &library, const std::string &path) {
    auto api = lockApi();
    if (Status s = usable(library); !s) return s;
    return outOfMemoryAsStatus("opening a database", [&]() -> Result<Store> {
        auto impl = std::make_unique<Impl>(*Internals::impl(library), path);
        impl->readOnly = true;
        if (Status s = openExisting(*impl); !s) return s;
        return Store(std::move(impl));
    });
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store &&) noexcept = default;

Store &Store::operator=(Store &&other) noexcept {
    auto api = lockApi();  // the store this one held is written back and closed
    // other is left with no Impl, so every later call on it answers Code::closed.
    impl_ = std::move(other.impl_);
    return *this;
}

// The reset runs under the lock, so the Impl's release() (flush, unclaim, close) cannot overlap
// another API call on the host.
Store::~Store() {
    auto api = lockApi();
    impl_.reset();
}

// Each forwarding call first checks impl_, so a moved-from Store answers Code::closed. A bad_alloc
// raised inside the Impl comes back as Code::outOfMemory and does not escape the call.
Status Store::put(Key key, const Value &value) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("storing a value", [&] { return impl_->put(key, value); });
}

Result<Value> Store::get(Key key) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("reading a value", [&] { return impl_->get(key); });
}

Status Store::commit() {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("committing", [&] { return impl_->commit(); });
}

Status Store::close() {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("closing", [&] { return impl_->close(); });
}

Status Store::reopen() {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("reopening", [&] { return impl_->reopen(); });
}

Result<Store> Store::compressTo(const std::string &path, CompressReport *report, bool overwrite) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return outOfMemoryAsStatus("compressing", [&] { return impl_->compressTo(path, report, overwrite); });
}

bool Store::isOpen() const {
    auto api = lockApi();
    return impl_ && impl_->isOpen();
}
// path() and isReadOnly() take no lock, because they read only fields fixed before the file was
// opened.
const std::string &Store::path() const { return impl_ ? impl_->path : kNoPath; }
Store::Key Store::size() const {
    auto api = lockApi();
    return impl_ ? impl_->size() : 0;
}
std::uint64_t Store::fileBytes() const {
    auto api = lockApi();
    return impl_ ? impl_->fileBytes() : 0;
}
bool Store::hasUncommitted() const {
    auto api = lockApi();
    return impl_ && impl_->uncommitted;
}
bool Store::isReadOnly() const { return impl_ && impl_->readOnly; }

// ---- Store: opening and closing ----------------------------------------------------------------

Status Store::Impl::openFile(bool create, bool overwrite) {
    // An existing file is emptied only once it is claimed: never under another writer.
    const int flags = (readOnly ? O_RDONLY : O_RDWR) | (create ? O_CREAT | (overwrite ? 0 : O_EXCL) : 0);
    // The mode (0644 by default) applies only when O_CREAT makes the file. When creating without
    // overwrite, O_EXCL makes an existing file fail here. When overwriting, the file opens as it
    // stands and is emptied further down, after the claim.
    fd = openHighDescriptor(path, flags);
    if (fd < 0)
        return Status::error(Status::Code::io, (create ? "cannot create " : "cannot open ") + path, 0, errno);
    // Every failure after the open goes through fail. It drops the claim, closes the descriptor
    // and sets fd back to -1, so a later release() does not close that number again.
    const auto fail = [this](Status s) {
        claim.release();
        ::close(std::exchange(fd, -1));
        return s;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(Status::error(Status::Code::io, "cannot measure " + path, 0, errno));
    // Directories, pipes and devices are refused before any claim is taken or any truncation
    // happens.
    if (!S_ISREG(st.st_mode)) return fail(Status::error(Status::Code::badArgument, path + " is not a regular file"));
    if (Status s = claim.take(fd, path, readOnly ? FileClaim::Access::read : FileClaim::Access::write); !s)
        return fail(s);
    if (create && overwrite && ::ftruncate(fd, 0) != 0)
        return fail(Status::error(Status::Code::io, "cannot empty " + path, 0, errno));
    // A file about to be overwritten has been emptied, so its old size does not matter. Any other
    // file past kMaxFileBytes is refused as damaged before anything reads it.
    if (!(create && overwrite) && static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return fail(Status::error(Status::Code::damaged, path + " is larger than 4 GiB: no database is"));
    return Status::ok();
}

// The fixed file head at offset 0 is checked before anything is built. A Database is made and its
// tables loaded only when the head has the magic bytes and a nonzero root record position. A short
// read, such as from a 2-byte file, is reported as damaged rather than as an I/O error.
Status Store::Impl::load() {
    FileHead head{};
    const ssize_t got = pread(fd, &head, sizeof head, 0);
    if (got < 0) return Status::error(Status::Code::io, "cannot read " + path, 0, errno);
    if (static_cast<std::size_t>(got) < sizeof head || std::memcmp(head.magic, STASIS_FILE_MAGIC, 4) != 0)
        return Status::error(Status::Code::damaged, path + " is not a stasis database (no STDB file head)");
    if (rootRecordPos(head) == 0)
        return Status::error(Status::Code::damaged, path + " names no root table (a pool file, or never committed)");
    // Finishing a save that stopped between its passes writes records: a reader cannot.
    if (readOnly && head.saveState == kSaveCommitting)
        return Status::error(Status::Code::readOnly, path + " was left in a save; open it for writing once to finish it");
    // The bad_alloc is caught here so that the message names the file whose tables could not be
    // read.
    try {
        database = std::make_unique<refhost::Database>(refHost(), static_cast<std::uint32_t>(fd));
    } catch (const std::bad_alloc &) {
        return Status::error(Status::Code::outOfMemory, "out of memory while reading the tables of " + path);
    }
    const std::int32_t read = database->load();
    if (read < 0) {
        // Dropping the Database makes isOpen() false. fd and the claim stay held; the Store
        // factories free them by destroying impl, and reopen calls release().
        database.reset();
        return Status::fromLibrary(read, "reading the tables of " + path);
    }
    // The freshly loaded tables match the disk, so get() reads without the uncommitted-position
    // mode.
    uncommitted = false;
    return Status::ok();
}

// The Database, claim and descriptor are dropped even when the flush fails, so the store always
// ends closed. A flush failure is reported ahead of a close failure.
Status Store::Impl::close() {
    if (!isOpen()) return Status::error(Status::Code::closed, path + " is closed");
    const std::int32_t flushed = StpFsbufFlush(database->fsbuf());
    database.reset();
    claim.release();
    const int closed = ::close(std::exchange(fd, -1));
    if (flushed < 0) return Status::fromLibrary(flushed, "writing back " + path);
    if (closed != 0) return Status::error(Status::Code::io, "closing " + path, 0, errno);
    return Status::ok();
}

// If the store is open it is closed first; a failed close returns here, and the store is already
// closed. The file is then opened and loaded on the same path with the same readOnly setting. If
// it is no longer a database, release() lets go of the descriptor and claim.
Status Store::Impl::reopen() {
    if (isOpen())
        if (Status s = close(); !s) return s;
    if (Status s = openFile(false, false); !s) return s;
    Status loaded = load();
    if (!loaded) release();  // a file that is no database keeps no descriptor
    return loaded;
}

Status Store::Impl::checkOpen() const {
    if (!isOpen()) return Status::error(Status::Code::closed, path + " is closed");
    return Status::ok();
}

Status Store::Impl::checkWritable() const {
    if (Status s = checkOpen(); !s) return s;
    if (readOnly) return Status::error(Status::Code::readOnly, path + " is open read-only");
    return Status::ok();
}

// The entry count is the posCount in the data table's header; a negative count reads as 0.
Store::Key Store::Impl::size() const {
    if (!isOpen()) return 0;
    return static_cast<Key>(std::max(0, database->data().headerRecord().posCount));
}

std::uint64_t Store::Impl::fileBytes() const {
    if (!isOpen()) return 0;
    return StpFsbufSize(database->fsbuf());
}

// For example, 80 bytes asks for 80 + 10 + 256 = 346 bytes. The call fails when the current file
// size plus that would pass kMaxFileBytes.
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

// Unlike close(), release() ignores a flush failure and checks each resource before freeing it. It
// therefore also serves an Impl whose open or load stopped part-way.
void Store::Impl::release() {
    if (database) StpFsbufFlush(database->fsbuf());
    database.reset();
    claim.release();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// ---- Store: commit ----------------------------------------------------------------

Status Store::Impl::commit() {
    // The Database commits its tables, then the file's length is recorded, then the buffer is
    // written back. uncommitted is cleared only after all three succeed, so any failure leaves it
    // set.
    if (Status s = checkWritable(); !s) return s;
    if (std::int32_t s = database->commit(); s < 0) return Status::fromLibrary(s, "committing " + path);
    // The recorded length lets a reader (stasis check) tell a file cut short from a whole one.
    StasisFsbuf *fsbuf = database->fsbuf();
    if (std::int32_t s = StpFsbufMisc(fsbuf, STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return Status::fromLibrary(s, "recording the length of " + path);
    if (std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return Status::fromLibrary(s, "writing back " + path);
    uncommitted = false;
    return Status::ok();
}

}  // namespace stasis
