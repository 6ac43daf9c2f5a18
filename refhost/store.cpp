/*
 * Wraps the reference host and the library as a database store. Library binds the host for its
 * lifetime. Status carries a reason, plus the library's code and errno. Value holds what one entry
 * can be, and Store ties a file descriptor to a Database. Writes go through put, which grows the
 * entry count, dispatches on the value's kind and sets uncommitted_ until commit writes the
 * tables, records the length and flushes; get reads back, following new positions while
 * uncommitted_ is set. compressTo copies committed values into a new file and then loads both
 * files as separate databases.
 */
#include "refhost/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace refhost {

namespace {

// Descriptor 0 means "no file" to the library, and 1 and 2 are the terminal's: a database file
// always gets a descriptor of 3 or higher.
int openHighDescriptor(const std::string &path, int flags, mode_t mode = 0644) {
    // O_CLOEXEC keeps the descriptor out of any program this process starts; only a successful
    // open that landed on 0, 1 or 2 is moved.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    // A failure (negative) or a descriptor already at 3 or above is returned as it is.
    if (fd < 0 || fd >= 3) return fd;
    // F_DUPFD_CLOEXEC answers the lowest free descriptor not below 3, so an open that got 0
    // because standard input was closed comes back as 3 or the next free one.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close may overwrite errno, so the duplicate's error is saved first; a caller that sees -1
    // reads why the duplicate failed, not the close.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Maps the library's negative status codes to a sentence for Status::message; a code not listed is
// shown by its number, as "status -99".
std::string libraryCodeText(std::int32_t code) {
    switch (code) {
    case STASIS_E_READ: return "a read failed or came up short";
    case STASIS_E_WRITE: return "a write failed or came up short";
    case STASIS_E_NOT_OPEN: return "the database is not open for writing";
    case STASIS_E_FLUSH: return "writing back the buffer failed (disk full?)";
    case STASIS_E_LOCK: return "another user holds the lock; try again";
    case STASIS_E_NOT_CACHED: return "the entry holds a blob or no cached value";
    case STASIS_E_UNCOMMITTED: return "a value is not committed yet";
    case STASIS_E_BAD_ARGUMENT: return "the library refused an argument (or a position would pass 4 GiB)";
    case STASIS_E_NOT_IN_USE: return "the entry is not in use";
    case STASIS_E_IN_FREEZE: return "a freeze transaction is open";
    case STASIS_E_TABLE_VERSION: return "a table image of an unknown version";
    case STASIS_E_BLOCK_SIZE: return "a stob block size other than 12 or 20";
    case STASIS_E_MARKER: return "an unexpected record marker: the file is damaged";
    case STASIS_E_NO_MEMORY: return "out of memory";
    case STASIS_E_FILLER: return "no room for a value record's filler";
    default: return "status " + std::to_string(code);
    }
}

// Turns a record's address into a host word, the form recordOf reverses; getScalar uses it to
// recognize an answer that is the status record itself.
HostWord wordOf(const void *record) {
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(record));
}

}  // namespace

// ---- Library ---------------------------------------------------------------------------------

Library::Library(std::size_t heapBytes) : host_(heapBytes) {
    // The library is bound to this host before the standard size classes are installed; the
    // destructor unbinds it.
    host_.bind();
    installStandardSizeClasses();
}

Library::~Library() { host_.unbind(); }

// ---- Status ----------------------------------------------------------------------------------

Status Status::error(Code code, std::string what, std::int32_t libraryCode, int errnoValue) {
    Status s;
    s.code_ = code;
    s.what_ = std::move(what);
    s.libraryCode_ = libraryCode;
    s.errno_ = errnoValue;
    return s;
}

Status Status::fromLibrary(std::int32_t libraryCode, std::string_view doing) {
    // Non-negative results are successes. Marker and table-version errors mean the file itself is
    // bad and become damaged; every other negative code, such as a lock refusal, becomes library.
    if (libraryCode >= 0) return ok();
    const Code code = libraryCode == STASIS_E_MARKER || libraryCode == STASIS_E_TABLE_VERSION ? Code::damaged
                                                                                              : Code::library;
    return error(code, std::string(doing), libraryCode);
}

std::string Status::message() const {
    if (isOk()) return "ok";
    // The library text and errno text are added only when non-zero, e.g. "committing a.db: another
    // user holds the lock; try again (library status N)".
    std::string text = what_;
    if (libraryCode_ != 0)
        text += ": " + libraryCodeText(libraryCode_) + " (library status " + std::to_string(libraryCode_) + ")";
    if (errno_ != 0) text += ": " + std::string(std::strerror(errno_));
    return text;
}

// ---- Value -----------------------------------------------------------------------------------

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::boolean;
    // A boolean keeps its truth in integer_ as 1 or 0, so operator== and describe need no field of
    // their own for it.
    v.integer_ = b ? 1 : 0;
    return v;
}

Value Value::integer(std::int64_t n) {
    Value v;
    v.kind_ = Kind::integer;
    v.integer_ = n;
    return v;
}

Value Value::bytes(std::span<const std::uint8_t> b) {
    Value v;
    v.kind_ = Kind::bytes;
    // The bytes are copied, so the Value does not depend on the caller's buffer.
    v.bytes_.assign(b.begin(), b.end());
    return v;
}

Value Value::bytes(std::string_view text) {
    // Text is taken byte for byte with no terminator; an empty view gives an empty byte string.
    return bytes(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

Value Value::table(std::vector<Value> entries) {
    Value v;
    v.kind_ = Kind::table;
    v.entries_ = std::move(entries);
    return v;
}

Value Value::blob(std::span<const std::uint8_t> b) {
    Value v = bytes(b);
    // A blob is built as bytes and then retagged, so it compares unequal to a byte string of the
    // same contents.
    v.kind_ = Kind::blob;
    return v;
}

Value Value::blobFromFile(std::string path) {
    Value v;
    v.kind_ = Kind::blobFile;
    // Only the path is kept; the file is opened when the value is stored by putBlob.
    v.path_ = std::move(path);
    return v;
}

bool Value::operator==(const Value &other) const {
    // Every field takes part, so kinds must match: boolean true and integer 1 both hold 1 in
    // integer_ but differ by kind.
    return kind_ == other.kind_ && integer_ == other.integer_ && bytes_ == other.bytes_ &&
           entries_ == other.entries_ && path_ == other.path_;
}

const char *kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::nil: return "nil";
    case Value::Kind::boolean: return "boolean";
    case Value::Kind::integer: return "integer";
    case Value::Kind::bytes: return "byte string";
    case Value::Kind::table: return "table";
    case Value::Kind::blob: return "blob";
    case Value::Kind::blobFile: return "blob from a file";
    }
    return "?";
}

std::string Value::describe() const {
    switch (kind_) {
    case Kind::nil: return "nil";
    case Kind::boolean: return integer_ != 0 ? "true" : "false";
    case Kind::integer: return std::to_string(integer_);
    case Kind::bytes: {
        std::string shown;
        // At most 24 bytes are shown, each outside 0x20..0x7E as a dot; a 30-byte string shows its
        // first 24, then "..." and "(30 bytes)".
        for (std::size_t i = 0; i < bytes_.size() && i < 24; ++i)
            shown += bytes_[i] >= 0x20 && bytes_[i] < 0x7F ? static_cast<char>(bytes_[i]) : '.';
        return "\"" + shown + (bytes_.size() > 24 ? "...\"" : "\"") + " (" + std::to_string(bytes_.size()) +
               " bytes)";
    }
    case Kind::table: return "table of " + std::to_string(entries_.size()) + " entries";
    case Kind::blob: return "blob of " + std::to_string(bytes_.size()) + " bytes";
    case Kind::blobFile: return "blob from " + path_;
    }
    return "?";
}

// ---- Store: opening and closing ----------------------------------------------------------------

Result<Store> Store::create(Library &library, const std::string &path, bool overwrite) {
    // The Store exists before the file opens so that, on any early return, its destructor closes
    // whatever descriptor openFile got.
    Store store(library, path);
    // Without overwrite the open uses O_EXCL, so an existing file at path makes create fail
    // instead of being truncated.
    if (Status s = store.openFile(true, overwrite); !s) return s;
    store.database_ = std::make_unique<Database>(library.host(), static_cast<std::uint32_t>(store.fd_));
    // A new database commits its empty table at once, so that every file a Store leaves behind
    // names a root table and can be opened.
    if (std::int32_t s = store.database_->create(); s < 0) return Status::fromLibrary(s, "writing the file head");
    if (Status s = store.commit(); !s) return s;
    // The Store is moved into the Result; the move leaves the local with fd -1 and no database, so
    // nothing is flushed or closed twice.
    return store;
}

Result<Store> Store::open(Library &library, const std::string &path) {
    Store store(library, path);
    // An existing file is opened read-write without O_CREAT, so a missing path fails with the
    // open's errno.
    if (Status s = store.openFile(false, false); !s) return s;
    if (Status s = store.load(); !s) return s;
    return store;
}

Status Store::openFile(bool create, bool overwrite) {
    // Cases: open is O_RDWR alone; create with overwrite adds O_CREAT|O_TRUNC; create without it
    // adds O_CREAT|O_EXCL.
    const int flags = O_RDWR | (create ? O_CREAT | (overwrite ? O_TRUNC : O_EXCL) : 0);
    fd_ = openHighDescriptor(path_, flags);
    if (fd_ < 0)
        return Status::error(Status::Code::io, (create ? "cannot create " : "cannot open ") + path_, 0, errno);
    struct stat st {};
    // On this and later failures fd_ stays set, and release closes it when the Store is dropped.
    if (fstat(fd_, &st) != 0) return Status::error(Status::Code::io, "cannot measure " + path_, 0, errno);
    if (!S_ISREG(st.st_mode)) return Status::error(Status::Code::badArgument, path_ + " is not a regular file");
    // No database names a position past kMaxFileBytes, so a larger file is reported as damaged
    // rather than as an I/O error.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return Status::error(Status::Code::damaged, path_ + " is larger than 4 GiB: no database is");
    return Status::ok();
}

Status Store::load() {
    FileHead head{};
    // pread reads the head at offset 0 without moving the descriptor's file position.
    const ssize_t got = pread(fd_, &head, sizeof head, 0);
    if (got < 0) return Status::error(Status::Code::io, "cannot read " + path_, 0, errno);
    // A short read, as from an empty file, is treated like a wrong magic: the file is not a
    // database.
    if (static_cast<std::size_t>(got) < sizeof head || std::memcmp(head.magic, STASIS_FILE_MAGIC, 4) != 0)
        return Status::error(Status::Code::damaged, path_ + " is not a stasis database (no STDB file head)");
    // A zero root position means no table was ever committed; create avoids leaving such files by
    // committing at once.
    if (rootRecordPos(head) == 0)
        return Status::error(Status::Code::damaged, path_ + " names no root table (a pool file, or never committed)");
    database_ = std::make_unique<Database>(library_->host(), static_cast<std::uint32_t>(fd_));
    const std::int32_t read = database_->load();
    // On failure the half-made Database is dropped, so the Store holds no tables it could not
    // read.
    if (read < 0) {
        database_.reset();
        return Status::fromLibrary(read, "reading the tables of " + path_);
    }
    // Freshly loaded tables match the file, so get need not follow new positions.
    uncommitted_ = false;
    return Status::ok();
}

// fd_ is exchanged for -1 and database_ moved out, so the moved-from Store's release finds nothing
// to flush or close.
Store::Store(Store &&other) noexcept
    : library_(other.library_),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      database_(std::move(other.database_)),
      uncommitted_(other.uncommitted_) {}

Store &Store::operator=(Store &&other) noexcept {
    if (this != &other) {
        // This Store's own file is flushed and closed before taking the other's; the self-move
        // check keeps it from closing the file being moved.
        release();
        library_ = other.library_;
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        database_ = std::move(other.database_);
        uncommitted_ = other.uncommitted_;
    }
    return *this;
}

Store::~Store() { release(); }

void Store::release() {
    // The flush comes before the reset because the fsbuf is reached through the database; its
    // result is dropped here, and close() is the path that reports it.
    if (database_) StpFsbufFlush(database_->fsbuf());
    // The database is destroyed before its descriptor is closed, so it never outlives the file it
    // is bound to.
    database_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status Store::close() {
    if (!isOpen()) return Status::error(Status::Code::closed, path_ + " is closed");
    // Flush, reset and close all run whatever the flush answered, so the Store ends closed even
    // when an error is returned; a flush failure is reported ahead of a close failure.
    const std::int32_t flushed = StpFsbufFlush(database_->fsbuf());
    database_.reset();
    const int closed = ::close(std::exchange(fd_, -1));
    if (flushed < 0) return Status::fromLibrary(flushed, "writing back " + path_);
    if (closed != 0) return Status::error(Status::Code::io, "closing " + path_, 0, errno);
    return Status::ok();
}

Status Store::reopen() {
    // A failed close returns without reopening, leaving the Store closed.
    if (isOpen())
        if (Status s = close(); !s) return s;
    if (Status s = openFile(false, false); !s) return s;
    return load();
}

Status Store::checkOpen() const {
    if (!isOpen()) return Status::error(Status::Code::closed, path_ + " is closed");
    return Status::ok();
}

Store::Key Store::size() const {
    if (!isOpen()) return 0;
    // posCount is the data table's entry count; a negative count reads as 0.
    return static_cast<Key>(std::max(0, database_->data().headerRecord().posCount));
}

std::uint64_t Store::fileBytes() const {
    if (!isOpen()) return 0;
    return StpFsbufSize(database_->fsbuf());
}

Status Store::checkRoom(std::uint64_t bytes) const {
    // A value record takes its size class's extent (up to about a tenth more than the bytes),
    // and a stob record and the table image grow beside it.
    const std::uint64_t need = bytes + bytes / 8 + 256;
    // Example: 1000 bytes asked need 1000 + 125 + 256 = 1381, so a file within 1381 bytes of
    // kMaxFileBytes is refused.
    if (fileBytes() + need > kMaxFileBytes)
        return Status::error(Status::Code::fileFull, path_ + " would pass 4 GiB, the last position a file can name (" +
                                                         std::to_string(fileBytes()) + " bytes now, " +
                                                         std::to_string(bytes) + " more asked)");
    return Status::ok();
}

// ---- Store: values -----------------------------------------------------------------------------

Status Store::grow(Key key) {
    // Keys start at 1; 0 and anything past kMaxEntries are refused before any count changes.
    if (key == 0 || key > kMaxEntries)
        return Status::error(Status::Code::badArgument, "key " + std::to_string(key) + " is outside 1.." +
                                                            std::to_string(kMaxEntries));
    if (key > size()) {
        // Each entry needs a nil value record and a stob record once committed.
        if (Status s = checkRoom(std::uint64_t{key - size()} * 32); !s) return s;
        // Entries size+1..key now exist but hold no value until stored; getScalar reports them as
        // notFound.
        database_->data().setCounts(static_cast<std::int32_t>(key), 0);
    }
    return Status::ok();
}

void Store::prepareKindChange(Key key, Value::Kind newKind) {
    const auto fi = static_cast<std::int32_t>(key);
    // A held table is dropped once the entry takes a scalar or blob, so getEntry no longer reads
    // it as a table.
    if (newKind != Value::Kind::table && database_->heldTable(fi) != nullptr) database_->releaseTable(fi);
    if (newKind != Value::Kind::blob && newKind != Value::Kind::blobFile) {
        // The blob flag is the host's to clear: a value frozen into the entry from now on is no
        // blob, and its record goes to the entry's new position like any other.
        StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database_->data().stoc()), fi);
        // fi2fb may answer null, and then there is no flag to clear.
        if (block != nullptr && (block->flags & STASIS_STOB_U) != 0)
            block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
    }
}

Status Store::put(Key key, const Value &value) {
    if (Status s = checkOpen(); !s) return s;
    // grow runs first, so storing key 20 in a store of 10 also makes entries 11..19.
    if (Status s = grow(key); !s) return s;
    Status result;
    switch (value.kind()) {
    case Value::Kind::table: result = putTable(key, value); break;
    case Value::Kind::blob:
    case Value::Kind::blobFile: result = putBlob(key, value); break;
    default:
        prepareKindChange(key, value.kind());
        result = putScalar(database_->data(), static_cast<std::int32_t>(key), value);
    }
    // The flag is set even when the store failed, so get keeps following new positions from now
    // on.
    uncommitted_ = true;
    return result;
}

// Stores one scalar into `table`, which is the data table or a held table; blobs and nested tables
// are refused.
Status Store::putScalar(const TableBuilder &table, std::int32_t fi, const Value &value) {
    RefHost &host = library_->host();
    const std::string where = "storing entry " + std::to_string(fi);
    std::int32_t code = 0;
    switch (value.kind()) {
    case Value::Kind::nil: code = database_->storeIn(table, fi, host.nil()); break;
    case Value::Kind::boolean:
        code = database_->storeIn(table, fi, value.asBool() ? host.trueObject() : host.falseObject());
        break;
    case Value::Kind::integer:
        // Small integers are tagged, shifted left once with the low bit set, so only 31 bits fit:
        // 5 becomes 11, and 2^30 is refused.
        if (value.asInteger() < Value::kMinInteger || value.asInteger() > Value::kMaxInteger)
            return Status::error(Status::Code::badArgument,
                                 where + ": " + std::to_string(value.asInteger()) +
                                     " is outside the small integers (-2^30 .. 2^30-1)");
        code = database_->storeIn(table, fi, tagged(static_cast<std::int32_t>(value.asInteger())));
        break;
    case Value::Kind::bytes:
        // The size limit is checked before the room check, so an oversize string is reported as
        // tooLarge rather than fileFull.
        if (value.asBytes().size() > kMaxValueBytes)
            return Status::error(Status::Code::tooLarge, where + ": a byte string of " +
                                                             std::to_string(value.asBytes().size()) +
                                                             " bytes is longer than " +
                                                             std::to_string(kMaxValueBytes) + "; store it as a blob");
        if (Status s = checkRoom(value.asBytes().size()); !s) return s;
        code = database_->storeBytesIn(table, fi, value.asBytes());
        break;
    default:
        return Status::error(Status::Code::badArgument,
                             where + ": a table entry holds nil, booleans, integers or byte strings, not a " +
                                 kindName(value.kind()));
    }
    // A non-negative code, including 0, means the store succeeded.
    return Status::fromLibrary(code, where);
}

Status Store::putTable(Key key, const Value &value) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::vector<Value> &entries = value.entries();
    if (entries.size() > kMaxEntries)
        return Status::error(Status::Code::badArgument, "a held table of more than " + std::to_string(kMaxEntries) +
                                                            " entries");
    // Held tables are one level deep: an entry that is itself a table or a blob is refused before
    // anything changes.
    for (const Value &entry : entries)
        if (entry.kind() == Value::Kind::table || entry.kind() == Value::Kind::blob ||
            entry.kind() == Value::Kind::blobFile)
            return Status::error(Status::Code::badArgument, "entry " + std::to_string(key) +
                                                                ": a held table holds no " + kindName(entry.kind()));
    prepareKindChange(key, Value::Kind::table);
    const auto count = static_cast<std::int32_t>(entries.size());
    TableBuilder *table = database_->heldTable(fi);
    std::int32_t length = count;
    if (table == nullptr) {
        // A new held table is made with exactly count entries.
        database_->holdTable(fi, count);
        table = database_->heldTable(fi);
    } else {
        // A held table keeps the entries it has: a shorter one leaves nil in the rest.
        length = std::max(count, table->headerRecord().posCount);
        // Example: a held table of 5 given 3 entries keeps length 5, and the loop below stores nil
        // into entries 4 and 5.
        table->setCounts(length, 0);
    }
    // Entries are stored one at a time; a failure leaves the earlier entries of this table already
    // stored.
    for (std::int32_t i = 1; i <= length; ++i) {
        const Value entry = i <= count ? entries[static_cast<std::size_t>(i - 1)] : Value::nil();
        if (Status s = putScalar(*table, i, entry); !s) return s;
    }
    return Status::ok();
}

Status Store::putBlob(Key key, const Value &value) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::string where = "storing a blob at entry " + std::to_string(key);
    RefHost &host = library_->host();
    // The block carries the entry's flags: V marks it in use, U marks it as a blob.
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database_->data().stoc()), fi);
    // The blob primitives act on an entry in use: a new entry is brought into use with nil.
    if ((block->flags & STASIS_STOB_V) == 0)
        if (Status s = putScalar(database_->data(), fi, Value::nil()); !s) return s;
    // With a blob kind the U flag is kept; only a held table at this entry is released.
    prepareKindChange(key, value.kind());

    HostWord answer = 0;
    if (value.kind() == Value::Kind::blob) {
        const std::vector<std::uint8_t> &bytes = value.asBytes();
        if (bytes.size() > kMaxValueBytes)
            return Status::error(Status::Code::tooLarge, where + ": " + std::to_string(bytes.size()) +
                                                             " bytes in memory; store it from a file");
        if (Status s = checkRoom(bytes.size()); !s) return s;
        // The bytes go into a byte object on the host heap for the library to read; an empty blob
        // still gets a 0-byte object.
        const HostWord object = host.byteObject(static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
        // The status code is cleared first, so a non-zero code after the call came from this call.
        database_->status().code = 0;
        answer = database_->callCommittingAtOnce(database_->data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object,
                                                 tagged(fi));
    } else {
        // The source gets a high descriptor too, as the library is handed it by descriptor and 0
        // means no file to it.
        const int source = openHighDescriptor(value.path(), O_RDONLY);
        if (source < 0) return Status::error(Status::Code::io, where + ": cannot open " + value.path(), 0, errno);
        struct stat st {};
        // Room is measured against the source's size; if fstat fails, that failure becomes the
        // room status, so the close below still runs.
        Status room = fstat(source, &st) == 0 ? checkRoom(static_cast<std::uint64_t>(st.st_size))
                                             : Status::error(Status::Code::io, where + ": cannot measure " +
                                                                                   value.path(), 0, errno);
        if (room) {
            database_->status().code = 0;
            answer = database_->callCommittingAtOnce(database_->data(), STASIS_PRIM_STOC_AT_FI_PUT_BLOB, tagged(source),
                                                     tagged(fi));
        }
        ::close(source);
        // The source is closed before any return, so a refused room check does not leak its
        // descriptor.
        if (!room) return room;
    }
    // Success is the true object; anything else fails with the status code, or STASIS_E_WRITE when
    // the library left the code at 0.
    if (answer == host.trueObject()) return Status::ok();
    const std::int32_t code = database_->status().code;
    return Status::fromLibrary(code != 0 ? code : STASIS_E_WRITE, where);
}

Result<Value> Store::get(Key key) {
    if (Status s = checkOpen(); !s) return s;
    // A value written since the last commit is named by the new position of its entry's pair;
    // with W in `mode` the library's readers take that position for a stob that carries D, as
    // they do while a save commits. W is put back as it was.
    StasisStatusRecord &status = database_->status();
    // The caller's mode is saved and put back after the read, even a failing one, so W never stays
    // set past this call.
    const std::uint16_t mode = status.mode;
    if (uncommitted_) status.mode = static_cast<std::uint16_t>(mode | STASIS_MODE_W);
    Result<Value> result = getEntry(key);
    status.mode = mode;
    return result;
}

Result<Value> Store::getEntry(Key key) {
    // Key 0 and keys past size name no entry; an entry within size that was never stored fails
    // later in getScalar.
    if (key == 0 || key > size()) return Status::error(Status::Code::notFound, "no entry " + std::to_string(key));
    const auto fi = static_cast<std::int32_t>(key);
    // A held table is read entry by entry, and the first failing entry's status is returned.
    if (const TableBuilder *table = database_->heldTable(fi)) {
        std::vector<Value> entries;
        const std::int32_t count = table->headerRecord().posCount;
        for (std::int32_t i = 1; i <= count; ++i) {
            Result<Value> entry = getScalar(*table, i);
            if (!entry) return entry.status();
            entries.push_back(std::move(entry).value());
        }
        return Value::table(std::move(entries));
    }
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database_->data().stoc()), fi);
    // A set U flag sends the read to getBlob; an entry whose flag prepareKindChange cleared reads
    // as a scalar.
    if ((block->flags & STASIS_STOB_U) != 0) return getBlob(key);
    return getScalar(database_->data(), fi);
}

Result<Value> Store::getScalar(const TableBuilder &table, std::int32_t fi) {
    const std::string where = "reading entry " + std::to_string(fi);
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block == nullptr || (block->flags & STASIS_STOB_V) == 0)
        return Status::error(Status::Code::notFound, "entry " + std::to_string(fi) + " holds no value yet");
    std::vector<std::uint8_t> bytes;
    // bytesIn answers 0 with the bytes for a byte string, STASIS_E_MARKER when the record holds
    // another kind, or another negative code on failure.
    const std::int32_t asBytes = database_->bytesIn(table, fi, bytes);
    if (asBytes == 0) return Value::bytes(bytes);
    if (asBytes != STASIS_E_MARKER) return Status::fromLibrary(asBytes, where);
    // Not a byte string: a frozen small integer, nil, true or false.
    RefHost &host = library_->host();
    const HostWord w = database_->valueIn(table, fi);
    // The status object: no value could be read; the context: the read failed (-7 when another
    // handle's lock refused it).
    if (w == wordOf(&database_->status()) || w == database_->context())
        return Status::fromLibrary(database_->status().code, where);
    // A set low bit is a tagged integer: 11 untags to 5, and 0xFFFFFFFF to -1.
    if ((w & 1u) != 0) return Value::integer(untagged(w));
    if (w == host.nil()) return Value::nil();
    if (w == host.trueObject()) return Value::boolean(true);
    if (w == host.falseObject()) return Value::boolean(false);
    // Any other word is an object this host never stores, so the entry is reported damaged.
    return Status::error(Status::Code::damaged, where + ": a value of a kind this host does not store");
}

Result<Value> Store::getBlob(Key key) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::string where = "reading the blob at entry " + std::to_string(key);
    RefHost &host = library_->host();
    database_->status().code = 0;
    const HostWord size = database_->call(database_->data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(fi));
    // The size arrives as a tagged integer; the context object, or a word with the low bit clear,
    // means the primitive failed.
    if (size == database_->context() || (size & 1u) == 0) {
        const std::int32_t code = database_->status().code;
        return Status::fromLibrary(code != 0 ? code : STASIS_E_READ, where);
    }
    const std::int32_t length = untagged(size);
    if (length < 0) return Status::error(Status::Code::damaged, where + ": its length cannot be read");
    // An over-long blob is refused before any allocation, so it never fills the host heap.
    if (static_cast<std::uint32_t>(length) > kMaxValueBytes)
        return Status::error(Status::Code::tooLarge, where + ": " + std::to_string(length) +
                                                         " bytes is more than a Value holds in memory");
    const HostWord object = host.byteObject(static_cast<std::uint32_t>(length));
    // The library copies the blob into this object; Value::blob then copies it out of the heap.
    const HostWord answer = database_->call(database_->data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(fi));
    if (answer != host.trueObject()) {
        const std::int32_t code = database_->status().code;
        return Status::fromLibrary(code != 0 ? code : STASIS_E_READ, where);
    }
    const auto *body = recordOf<std::uint8_t>(object);
    return Value::blob(std::span(body, static_cast<std::size_t>(length)));
}

// ---- Store: commit and compress ----------------------------------------------------------------

Status Store::commit() {
    if (Status s = checkOpen(); !s) return s;
    // The library commit runs first, then the length is recorded, then everything is flushed;
    // uncommitted_ clears only when all three succeed.
    if (std::int32_t s = database_->commit(); s < 0) return Status::fromLibrary(s, "committing " + path_);
    // The recorded length lets a reader (stasis check) tell a file cut short from a whole one.
    StasisFsbuf *fsbuf = database_->fsbuf();
    if (std::int32_t s = StpFsbufMisc(fsbuf, STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return Status::fromLibrary(s, "recording the length of " + path_);
    if (std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return Status::fromLibrary(s, "writing back " + path_);
    uncommitted_ = false;
    return Status::ok();
}

Result<Store> Store::compressTo(const std::string &path, CompressReport *report) {
    if (Status s = checkOpen(); !s) return s;
    // compress copies what the tables committed, so pending writes would be missing from the copy;
    // they must be committed first.
    if (uncommitted_)
        return Status::error(Status::Code::uncommitted,
                             "compress copies committed values only: commit " + path_ + " first");
    Store target(*library_, path);
    // The target is created with overwrite, truncating any file already at path.
    if (Status s = target.openFile(true, true); !s) return s;
    // The source's size is taken before compress rebinds the tables, for bytesBefore.
    const std::uint64_t before = fileBytes();
    // compress writes into the target's descriptor.
    const std::int32_t compressed = database_->compress(static_cast<std::uint32_t>(target.fd_));
    if (compressed < 0) {
        // The database is still bound to the source and describes it; the partial target goes.
        target.release();
        ::unlink(path.c_str());
        return Status::fromLibrary(compressed, "compressing " + path_ + " into " + path);
    }
    CompressReport counts;
    // The block counts are copied out of the status record before the database that owns it is
    // reset.
    std::copy(std::begin(database_->status().blockCounts), std::end(database_->status().blockCounts),
              counts.blockCounts);
    // The tables now describe the target: the source is read again from its own file, and the
    // target is opened as a database of its own.
    database_.reset();
    // The source is loaded again from its own file first, then the target from the file compress
    // wrote.
    if (Status s = load(); !s) return s;
    if (Status s = target.load(); !s) return s;
    // The compacted head carries the source's recorded length: record the target's own.
    if (std::int32_t s = StpFsbufMisc(target.database_->fsbuf(), STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return Status::fromLibrary(s, "recording the length of " + path);
    if (std::int32_t s = StpFsbufFlush(target.database_->fsbuf()); s < 0)
        return Status::fromLibrary(s, "writing back " + path);
    counts.bytesBefore = before;
    counts.bytesAfter = target.fileBytes();
    // report may be null; it is written only when every step succeeded.
    if (report != nullptr) *report = counts;
    return target;
}

}  // namespace refhost
