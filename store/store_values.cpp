// stasis::Store: values in and out. Scalars and byte strings go through the reference
// Database's store and read calls, held tables through a TableBuilder of their own, blobs through
// the blob primitives.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "refhost/entry_undo.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"
#include "store_impl.h"

namespace stasis {

// The reference host's helpers for records and tagged words.
using namespace refhost;

namespace {

HostWord wordOf(const void *record) {
    return static_cast<HostWord>(reinterpret_cast<std::uintptr_t>(record));
}
}  // namespace

Status Store::Impl::checkKey(Key key) const {
    if (key == 0 || key > kMaxEntries)
        return Status::error(Status::Code::badArgument, "key " + std::to_string(key) + " is outside 1.." +
                                                            std::to_string(kMaxEntries));
    return Status::ok();
}

Status Store::Impl::grow(Key key) {
    if (key > size()) {
        // Each entry needs a nil value record and a stob record once committed.
        if (Status s = checkRoom(std::uint64_t{key - size()} * 32); !s) return s;
        if (std::int32_t s = database->reserve(static_cast<std::int32_t>(key)); s < 0)
            return Status::fromLibrary(s, "making room for key " + std::to_string(key));
    }
    return Status::ok();
}

void Store::Impl::prepareKindChange(Key key, Value::Kind newKind) {
    const auto fi = static_cast<std::int32_t>(key);
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), fi);
    if (block == nullptr) return;
    // A removed entry holds a value again (a blob writes its stob record at once, so the mark
    // goes before anything is written; a failed put puts it back with the rest of the block).
    block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_W);
    if (newKind != Value::Kind::blob && newKind != Value::Kind::blobFile) {
        // The blob flag is the host's to clear: a value frozen into the entry from now on is no
        // blob, and its record goes to the entry's new position like any other.
        if ((block->flags & STASIS_STOB_U) != 0)
            block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
    }
}

Status Store::Impl::put(Key key, const Value &value) {
    if (Status s = checkWritable(); !s) return s;
    if (Status s = checkKey(key); !s) return s;
    const auto fi = static_cast<std::int32_t>(key);
    // A put that fails part-way (a table's third entry, a blob's source, the disk) leaves the
    // entry, the table it holds and the data table's size as they were: nothing of it reaches
    // the next commit.
    refhost::EntryUndo undo(*database, fi);
    Status result = grow(key);
    if (result) {
        switch (value.kind()) {
        case Value::Kind::table: result = putTable(key, value); break;
        case Value::Kind::blob:
        case Value::Kind::blobFile: result = putBlob(key, value); break;
        default:
            prepareKindChange(key, value.kind());
            result = putScalar(database->data(), fi, value);
        }
    }
    if (!result) {
        undo.restore();
        return result;
    }
    // The entry holds another kind now: the table it held is no longer frozen into it.
    if (value.kind() != Value::Kind::table && database->heldTable(fi) != nullptr) database->releaseTable(fi);
    uncommitted = true;
    return result;
}

Status Store::Impl::checkScalar(const Value &value, const std::string &where) const {
    if (value.kind() == Value::Kind::integer &&
        (value.asInteger() < Value::kMinInteger || value.asInteger() > Value::kMaxInteger))
        return Status::error(Status::Code::badArgument, where + ": " + std::to_string(value.asInteger()) +
                                                            " is outside the small integers (-2^30 .. 2^30-1)");
    if (value.kind() == Value::Kind::bytes && value.asBytes().size() > kMaxValueBytes)
        return Status::error(Status::Code::tooLarge, where + ": a byte string of " +
                                                         std::to_string(value.asBytes().size()) +
                                                         " bytes is longer than " + std::to_string(kMaxValueBytes) +
                                                         "; store it as a blob");
    return Status::ok();
}

Status Store::Impl::putScalar(const refhost::TableBuilder &table, std::int32_t fi, const Value &value) {
    refhost::RefHost &host = refHost();
    const std::string where = "storing entry " + std::to_string(fi);
    if (Status s = checkScalar(value, where); !s) return s;
    std::int32_t code = 0;
    switch (value.kind()) {
    case Value::Kind::nil: code = database->storeIn(table, fi, host.nil()); break;
    case Value::Kind::boolean:
        code = database->storeIn(table, fi, value.asBool() ? host.trueObject() : host.falseObject());
        break;
    case Value::Kind::integer:
        code = database->storeIn(table, fi, tagged(static_cast<std::int32_t>(value.asInteger())));
        break;
    case Value::Kind::bytes:
        if (Status s = checkRoom(value.asBytes().size()); !s) return s;
        code = database->storeBytesIn(table, fi, value.asBytes());
        break;
    default:
        return Status::error(Status::Code::badArgument,
                             where + ": a table entry holds nil, booleans, integers or byte strings, not a " +
                                 kindName(value.kind()));
    }
    return Status::fromLibrary(code, where);
}

Status Store::Impl::putTable(Key key, const Value &value) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::vector<Value> &entries = value.entries();
    if (entries.size() > kMaxEntries)
        return Status::error(Status::Code::badArgument, "a held table of more than " + std::to_string(kMaxEntries) +
                                                            " entries");
    // Every entry is checked before the first is stored.
    std::uint64_t bytes = 0;
    for (const Value &entry : entries) {
        if (entry.kind() == Value::Kind::table || entry.kind() == Value::Kind::blob ||
            entry.kind() == Value::Kind::blobFile)
            return Status::error(Status::Code::badArgument, "entry " + std::to_string(key) +
                                                                ": a held table holds no " + kindName(entry.kind()));
        if (Status s = checkScalar(entry, "entry " + std::to_string(key) + " of a held table"); !s) return s;
        bytes += entry.asBytes().size();
    }
    if (Status s = checkRoom(bytes); !s) return s;
    prepareKindChange(key, Value::Kind::table);
    const auto count = static_cast<std::int32_t>(entries.size());
    refhost::TableBuilder *table = database->heldTable(fi);
    std::int32_t length = count;
    if (table == nullptr) {
        if (std::int32_t s = database->holdTable(fi, count); s < 0)
            return Status::fromLibrary(s, "holding a table of " + std::to_string(count) + " at entry " + std::to_string(key));
        table = database->heldTable(fi);
    } else {
        // A held table keeps the entries it has: a shorter one leaves nil in the rest.
        length = std::max(count, table->headerRecord().posCount);
        try {
            table->setCounts(length, 0);
        } catch (const std::bad_alloc &) {
            return Status::error(Status::Code::outOfMemory, "out of memory while growing the table at entry " +
                                                                std::to_string(key));
        }
    }
    for (std::int32_t i = 1; i <= length; ++i) {
        const Value entry = i <= count ? entries[static_cast<std::size_t>(i - 1)] : Value::nil();
        if (Status s = putScalar(*table, i, entry); !s) return s;
    }
    return Status::ok();
}

namespace {

// The file a blob is copied from, open for the length of the put.
class BlobSource {
public:
    explicit BlobSource(const std::string &path) : fd_(openHighDescriptor(path, O_RDONLY)) {}
    ~BlobSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlobSource(const BlobSource &) = delete;
    BlobSource &operator=(const BlobSource &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Status Store::Impl::putBlob(Key key, const Value &value) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::string where = "storing a blob at entry " + std::to_string(key);
    refhost::RefHost &host = refHost();
    // Everything that can be refused is refused before the entry is touched: the blob
    // primitives commit the blob's stob record as they store it, and a store that failed after
    // that could not be undone.
    std::optional<BlobSource> source;
    if (value.kind() == Value::Kind::blob) {
        const std::vector<std::uint8_t> &bytes = value.asBytes();
        if (bytes.size() > kMaxValueBytes)
            return Status::error(Status::Code::tooLarge, where + ": " + std::to_string(bytes.size()) +
                                                             " bytes in memory; store it from a file");
        if (Status s = checkRoom(bytes.size()); !s) return s;
    } else {
        source.emplace(value.path());
        if (source->fd() < 0) return Status::error(Status::Code::io, where + ": cannot open " + value.path(), 0, errno);
        struct stat st {};
        if (fstat(source->fd(), &st) != 0)
            return Status::error(Status::Code::io, where + ": cannot measure " + value.path(), 0, errno);
        if (!S_ISREG(st.st_mode))
            return Status::error(Status::Code::badArgument, where + ": " + value.path() + " is not a regular file");
        if (Status s = checkRoom(static_cast<std::uint64_t>(st.st_size)); !s) return s;
    }

    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), fi);
    // The bytes of a blob from memory go through a host object for the call: made before the
    // entry is touched, so that a heap without room for it changes nothing.
    HostWord object = 0;
    if (value.kind() == Value::Kind::blob) {
        const std::vector<std::uint8_t> &bytes = value.asBytes();
        object = host.heap().tryAllocate(host.byteArrayClass(), refhost::ObjectFormat::bytes,
                                         static_cast<std::uint32_t>(bytes.size()));
        if (object == 0) return Status::fromLibrary(STASIS_E_NO_MEMORY, where);
        if (!bytes.empty()) std::memcpy(recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
    }
    // The blob primitives act on an entry in use: a new entry is brought into use with nil.
    if ((block->flags & STASIS_STOB_V) == 0)
        if (Status s = putScalar(database->data(), fi, Value::nil()); !s) {
            if (object != 0) host.heap().release(object);
            return s;
        }
    prepareKindChange(key, value.kind());

    HostWord answer = 0;
    database->status().code = 0;
    if (object != 0) {
        answer = database->callCommittingAtOnce(database->data(), STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, object,
                                                tagged(fi));
        // The library copied the bytes into the file: the object is no longer needed.
        host.heap().release(object);
    } else {
        answer = database->callCommittingAtOnce(database->data(), STASIS_PRIM_STOC_AT_FI_PUT_BLOB,
                                                tagged(source->fd()), tagged(fi));
    }
    if (answer == host.trueObject()) return Status::ok();
    const std::int32_t code = database->status().code;
    return Status::fromLibrary(code != 0 ? code : STASIS_E_WRITE, where);
}

Result<Value> Store::Impl::get(Key key) {
    if (Status s = checkOpen(); !s) return s;
    // A value written since the last commit is named by the new position of its entry's pair;
    // with W in `mode` the library's readers take that position for a stob that carries D, as
    // they do while a save commits. W is put back as it was.
    StasisStatusRecord &status = database->status();
    const std::uint16_t mode = status.mode;
    if (uncommitted) status.mode = static_cast<std::uint16_t>(mode | STASIS_MODE_W);
    Result<Value> result = getEntry(key);
    status.mode = mode;
    return result;
}

Result<Value> Store::Impl::getEntry(Key key) {
    if (key == 0 || key > size()) return Status::error(Status::Code::notFound, "no entry " + std::to_string(key));
    const auto fi = static_cast<std::int32_t>(key);
    if ((fi2fb(recordOf<StasisStoc>(database->data().stoc()), fi)->flags & STASIS_STOB_W) != 0)
        return Status::error(Status::Code::notFound, "entry " + std::to_string(key) + " was removed");
    if (const refhost::TableBuilder *table = database->heldTable(fi)) {
        std::vector<Value> entries;
        const std::int32_t count = table->headerRecord().posCount;
        for (std::int32_t i = 1; i <= count; ++i) {
            Result<Value> entry = getScalar(*table, i);
            if (!entry) return entry.status();
            entries.push_back(std::move(entry).value());
        }
        return Value::table(std::move(entries));
    }
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), fi);
    if ((block->flags & STASIS_STOB_U) != 0) return getBlob(key);
    return getScalar(database->data(), fi);
}

Result<Value> Store::Impl::getScalar(const refhost::TableBuilder &table, std::int32_t fi) {
    const std::string where = "reading entry " + std::to_string(fi);
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block == nullptr || (block->flags & STASIS_STOB_V) == 0)
        return Status::error(Status::Code::notFound, "entry " + std::to_string(fi) + " holds no value yet");
    std::vector<std::uint8_t> bytes;
    const std::int32_t asBytes = database->bytesIn(table, fi, bytes);
    if (asBytes == 0) return Value::bytes(bytes);
    if (asBytes != STASIS_E_MARKER) return Status::fromLibrary(asBytes, where);
    // Not a byte string: a frozen small integer, nil, true or false.
    refhost::RefHost &host = refHost();
    const HostWord w = database->valueIn(table, fi);
    // The status object: no value could be read; the context: the read failed (-7 when another
    // handle's lock refused it).
    if (w == wordOf(&database->status()) || w == database->context())
        return Status::fromLibrary(database->status().code, where);
    if ((w & 1u) != 0) return Value::integer(untagged(w));
    if (w == host.nil()) return Value::nil();
    if (w == host.trueObject()) return Value::boolean(true);
    if (w == host.falseObject()) return Value::boolean(false);
    return Status::error(Status::Code::damaged, where + ": a value of a kind this host does not store");
}

Result<Value> Store::Impl::getBlob(Key key) {
    const auto fi = static_cast<std::int32_t>(key);
    const std::string where = "reading the blob at entry " + std::to_string(key);
    refhost::RefHost &host = refHost();
    database->status().code = 0;
    const HostWord size = database->call(database->data(), STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(fi));
    if (size == database->context() || (size & 1u) == 0) {
        const std::int32_t code = database->status().code;
        return Status::fromLibrary(code != 0 ? code : STASIS_E_READ, where);
    }
    const std::int32_t length = untagged(size);
    if (length < 0) return Status::error(Status::Code::damaged, where + ": its length cannot be read");
    if (static_cast<std::uint32_t>(length) > kMaxValueBytes)
        return Status::error(Status::Code::tooLarge, where + ": " + std::to_string(length) +
                                                         " bytes is more than a Value holds in memory; read it "
                                                         "with readBlob() or blobToFile()");
    const HostWord object = host.heap().tryAllocate(host.byteArrayClass(), refhost::ObjectFormat::bytes,
                                                    static_cast<std::uint32_t>(length));
    if (object == 0) return Status::fromLibrary(STASIS_E_NO_MEMORY, where);
    // The bytes are copied into the Value; the object goes back to the heap either way.
    struct Released {
        refhost::HostHeap &heap;
        HostWord object;
        ~Released() { heap.release(object); }
    } released{host.heap(), object};
    const HostWord answer = database->call(database->data(), STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(fi));
    if (answer != host.trueObject()) {
        const std::int32_t code = database->status().code;
        return Status::fromLibrary(code != 0 ? code : STASIS_E_READ, where);
    }
    const auto *body = recordOf<std::uint8_t>(object);
    return Value::blob(std::span(body, static_cast<std::size_t>(length)));
}

}  // namespace stasis
