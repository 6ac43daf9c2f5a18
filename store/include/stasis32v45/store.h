// stasis::Store: the embedding API, libstasis32v45_store. One database file, opened by path and
// owned by the object; values of every kind the reference encoding has through one pair of
// calls; every call answers a Status.
//
//   stasis::Library library;                                 // loads and binds the library
//   auto created = stasis::Store::create(library, "app.db");
//   if (!created) { std::puts(created.status().message().c_str()); return 1; }
//   stasis::Store db = std::move(created).value();
//   db.put(1, stasis::Value::integer(42));
//   db.put(2, stasis::Value::bytes("hello"));
//   db.commit();                                             // the two-pass save
//   auto v = db.get(2);                                      // v.value().text() == "hello"
//
// Why it is shaped so:
//  - The library keeps no state of a database between calls: the host owns the file handle, the
//    records and the tables (the reference host's Database, inside libstasis32v45_store, holds
//    them). A Store owns one Database and the descriptor behind it, so opening, closing and
//    reopening are the object's lifetime (RAII), and the descriptor is always 3 or higher (0
//    means "no file" to the library).
//  - The binding ("vo", the host's InitUPrimIF) and the size classes ("pi") are process-wide in
//    the library. A Library object stands for them: create one, keep it while stores are open.
//    It loads libstasis32v45.so when the process has not loaded it yet ($STASIS_LIBRARY, else
//    beside libstasis32v45_store.so or in ../lib of it, else the dynamic loader's search); a
//    Library that cannot load or bind it says so in status(), and every Store made with it
//    answers that status.
//  - Entries are keys 1..kMaxEntries of the data table, and the table is dense: storing past
//    the end grows it to that key, and the entries skipped hold nil once committed. Every entry
//    costs its stob block, value slot, nil record and stob record whether it was stored or not:
//    a key of 2^20 makes the table hold 2^20 entries, about 23 MB of file (and the table's
//    pages in the host heap while it is open).
//    Use small consecutive keys. A key of 0 or past kMaxEntries is refused with badArgument,
//    before anything is written. The limit keeps the tables inside the host heap.
//  - Value carries every kind the reference encoding has: small integers (31 bits, the host's
//    tagged form), nil, true, false, byte strings (the host's own encoding), held tables (a nested
//    table whose entries are values of the kinds above) and blobs (bytes moved by the blob
//    primitives, committed at once; from memory or straight from a file).
//  - Failures are values, never exceptions: Status says what went wrong in words, with the
//    library's status code when the library refused. A failed call leaves every committed value
//    as it was, and a failed put leaves its entry as it was (nothing of it is committed later).
//    Running out of memory is such a failure too (Code::outOfMemory), and the store carries
//    on: a smaller put, a commit or a reopen afterwards works as before.
//  - Memory: a value's bytes are in memory only while put() or get() runs. Once its record is
//    written the host drops it, and get() reads it back from the file; so memory grows with the
//    number of entries (about 17 bytes each), not with their sizes or with how often they are
//    rewritten.
//  - Transactions: put() writes a value into the file at once, and commit() makes every value
//    put since the last commit the committed one, in the library's two-pass save. Blobs are the
//    exception the file format makes: the blob primitives commit a blob's record as they store
//    it, so a blob is committed when put() answers ok, commit() or not.
//  - Crashes: after a crash (of the process, the system or the power) the file holds what the
//    last commit that answered ok committed, and the blobs put since; the next open puts an
//    interrupted save right. Values put and not committed are gone, as after close().
//  - What the format cannot detect: it has no checksums. Damage to the records that name values
//    (heads, stob records, table images) is found and answered as `damaged`; damage inside a
//    value's own bytes reads back as data. `stasis check` walks the structure, not the values.
//  - Locks: a Store is the one writer of its file from open to close. A second writer, in this
//    process or another, and under any path to the same file (device and inode), is refused
//    with inUse ("in use by another writer"). openReadOnly() stores share the file with each
//    other but not with a writer: a writer's commits reuse the records that a reader's tables
//    name, so a reader beside a writer could read a value that was never committed together
//    with the rest. While a writer has the file a read-only open answers inUse, and while
//    readers have it so does a writer's open. Between processes this is the library's save lock
//    byte (the writer holds "sl", readers a shared lock of the byte); inside one process a
//    registry of the files open through the API, since record locks need not conflict between
//    two descriptors of one process.
//  - Threads: one Library per process (a second answers inUse in its status and leaves the
//    first alone). Every call of Library and Store, from any thread, runs under one process-wide
//    lock of the store library: calls never run at once, so threads may each use a Store of their
//    own or share one, and they wait for each other's calls (a long commit or compress holds up
//    the rest). Value and Status are plain values, free to use from any thread. A Store's
//    results are consistent per call: a thread that puts and then gets may see another thread's
//    put in between when they share a Store.
//  - compressTo() writes the committed state into a new file and answers it as a new Store; the
//    source stays open and valid (it is read again from its own file afterwards).
//  - Positions in the file are 32 bits: a database ends at 4 GiB - 1. put() refuses, with
//    fileFull, a value whose records would pass that before anything is written.
// Everything goes through the library's exported entries and the reference host's objects; this
// header needs only the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define STASIS_STORE_API __attribute__((visibility("default")))
#else
#define STASIS_STORE_API
#endif

namespace stasis {

class STASIS_STORE_API Status {
public:
    enum class Code {
        ok,
        notFound,        // the entry holds no value
        badArgument,     // a key of 0 or past kMaxEntries, an integer out of range, ...
        tooLarge,        // a value longer than kMaxValueBytes
        fileFull,        // the file would pass 4 GiB - 1
        uncommitted,     // compress needs every value committed
        closed,          // the store is closed
        io,              // the operating system refused (open, close, stat): errnoValue
        damaged,         // the file is not a database of this format, or is damaged
        library,         // the library answered a status code: libraryCode
        noLibrary,       // the shipped library cannot be loaded, or does not bind to this host
        inUse,           // another writer (or readers) has the file; a second Library in a process
        readOnly,        // the store was opened read-only: no put or commit
        outOfMemory,     // the host heap (or the process) had no memory left for the call
    };

    Status() = default;
    static Status ok() { return {}; }
    static Status error(Code code, std::string what, std::int32_t libraryCode = 0, int errnoValue = 0);
    // From a library status code (0 is ok).
    static Status fromLibrary(std::int32_t libraryCode, std::string_view doing);

    bool isOk() const { return code_ == Code::ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    std::int32_t libraryCode() const { return libraryCode_; }
    int errnoValue() const { return errno_; }
    // "ok", or what failed and why, in words.
    std::string message() const;

private:
    Code code_ = Code::ok;
    std::int32_t libraryCode_ = 0;
    int errno_ = 0;
    std::string what_;
};

// A status, and a value when it is ok.
template <typename T>
class Result {
public:
    Result(Status status) : status_(std::move(status)) {}  // NOLINT: a failed call answers a Status
    Result(T value) : value_(std::move(value)) {}          // NOLINT
    explicit operator bool() const { return status_.isOk(); }
    const Status &status() const { return status_; }
    T &value() & { return *value_; }
    const T &value() const & { return *value_; }
    T &&value() && { return std::move(*value_); }

private:
    Status status_;
    std::optional<T> value_;
};

// The library loaded and bound to this process's reference host, with the standard size
// classes. One at a time per process (the binding is the library's, not a database's): a second
// one made while the first is alive answers inUse in status(), and so does every Store made
// with it; the first carries on. Once the first is gone, a new one may be made.
class STASIS_STORE_API Library {
public:
    // The most the reference host's heap grows to: every record and table a Store holds lives in
    // it. Only address space is taken at first (below 4 GiB, as the host's objects must be);
    // memory is committed as the heap grows and given back as it shrinks, so the default is as
    // large as the address space allows. A program that wants a smaller bound passes one: a put
    // or open that finds the heap full answers Code::outOfMemory.
    static constexpr std::size_t kDefaultHeapBytes =
        sizeof(void *) == 8 ? std::size_t{2} << 30 : std::size_t{512} << 20;

    explicit Library(std::size_t heapBytes = kDefaultHeapBytes);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // ok, or why the shipped library could not be loaded or bound (Code::noLibrary).
    const Status &status() const;
    // The file the shipped library was loaded from ("" when none is loaded).
    std::string libraryFile() const;

    struct Impl;

private:
    friend struct Internals;
    std::unique_ptr<Impl> impl_;
};

class STASIS_STORE_API Value {
public:
    enum class Kind { nil, boolean, integer, bytes, table, blob, blobFile };

    // Small integers travel tagged in 32 bits: 31 bits with the sign.
    static constexpr std::int64_t kMinInteger = -(std::int64_t{1} << 30);
    static constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 30) - 1;

    Value() = default;  // nil
    static Value nil() { return {}; }
    static Value boolean(bool b);
    static Value integer(std::int64_t n);
    static Value bytes(std::span<const std::uint8_t> b);
    static Value bytes(std::string_view text);
    // A held table: entries 1..n, each nil, a boolean, an integer or a byte string.
    static Value table(std::vector<Value> entries);
    static Value blob(std::span<const std::uint8_t> b);
    // A blob copied straight from the file at `path` when it is put; read back as Kind::blob.
    static Value blobFromFile(std::string path);

    Kind kind() const { return kind_; }
    bool isNil() const { return kind_ == Kind::nil; }
    bool asBool() const { return integer_ != 0; }
    std::int64_t asInteger() const { return integer_; }
    const std::vector<std::uint8_t> &asBytes() const { return bytes_; }  // bytes and blob
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    const std::vector<Value> &entries() const { return entries_; }  // table
    const std::string &path() const { return path_; }              // blobFile
    // A short description for people: 42, true, "abc" (3 bytes), table of 5, blob of 100 bytes.
    std::string describe() const;

    bool operator==(const Value &other) const;

private:
    Kind kind_ = Kind::nil;
    std::int64_t integer_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::vector<Value> entries_;
    std::string path_;
};

STASIS_STORE_API const char *kindName(Value::Kind kind);

struct CompressReport {
    std::uint64_t bytesBefore = 0;
    std::uint64_t bytesAfter = 0;
    // Value records copied, by data length: up to 256, 512, 1024 bytes, and longer.
    std::uint32_t blockCounts[4] = {};
};

class STASIS_STORE_API Store {
public:
    using Key = std::uint32_t;
    // Entries per table: 2^22 entries take 64 MiB of stob blocks in the host heap (which a
    // 32-bit process's heap still holds) and about 94 MB of file, whether stored or not.
    static constexpr Key kMaxEntries = Key{1} << 22;
    // The longest byte string, table entry or blob held in memory (a host byte object).
    static constexpr std::uint32_t kMaxValueBytes = std::uint32_t{64} << 20;
    // The last byte position a file can have.
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{UINT32_MAX};

    // A new database at `path` (an existing file is refused: pass `overwrite` to replace it; a
    // file another store has open is never emptied: inUse).
    static Result<Store> create(Library &library, const std::string &path, bool overwrite = false);
    // An existing database; a save that was interrupted is put right while it opens.
    static Result<Store> open(Library &library, const std::string &path);
    // An existing database for reading only: the file is opened O_RDONLY, and put and commit
    // answer readOnly. Read-only stores of one file share it; none opens while a writer has the
    // file, nor a writer while one of them has it (inUse). A file left in an interrupted save
    // cannot be put right without writing: open it for writing once.
    static Result<Store> openReadOnly(Library &library, const std::string &path);

    Store(Store &&) noexcept;
    Store &operator=(Store &&) noexcept;
    ~Store();

    // Stores `value` at entry `key` and writes it into the file (not committed until commit()).
    // A blob is committed at once. An entry may change kind. A key of 0 or past kMaxEntries
    // answers badArgument; a put that fails for any reason leaves the entry (and the table's
    // size) as it was. A read-only store answers readOnly.
    Status put(Key key, const Value &value);
    // The value at `key` as the file holds it (written, committed or not).
    Result<Value> get(Key key);
    // The two-pass save: every value put since the last commit becomes the committed one, and
    // the file's recorded length is brought up to date.
    Status commit();
    // Writes back, closes the file and gives up its claim on it (another writer may open it
    // now). Values not committed are lost at the next open, as a crash would lose them. A closed
    // store answers `closed` to everything but reopen().
    Status close();
    // Closes (when open) and opens the same file again, reading it as open() does (read-only
    // when it was opened so). A reopen that fails leaves the store closed, holding no descriptor.
    Status reopen();
    // Writes the committed state, compacted, into a new file at `path` and answers it open. The
    // source stays open and as it was. Refused with `uncommitted` while puts wait for a commit.
    // The copy is written to a temporary file beside `path`, flushed to the disk (the file and
    // its folder) and renamed into place, so that `path` holds either what it held or the whole
    // copy. Refused: the store's own file under any name (badArgument; by device and inode, so
    // a hard link too), an existing file unless `overwrite` (io, EEXIST), a file another store
    // has open (inUse). A failure leaves `path` and the source as they were, and no temporary
    // file. Removed entries past the last entry that holds a value are left out of the copy.
    Result<Store> compressTo(const std::string &path, CompressReport *report = nullptr, bool overwrite = false);

    // Removing entries and walking the keys (store_keys.cpp).
    //
    // Removes the value at `key` ("delete" is a C++ keyword, hence the name): afterwards get()
    // answers notFound and keys() skips it, as for a key never put. Like a put it is written at
    // once and committed by commit(); a remove not committed is undone by a crash or a close. A
    // key that holds no value answers notFound and changes nothing; a failed remove leaves the
    // entry as it was. The file format lists every entry up to size() in the table image, so a
    // removed entry below the highest kept one still takes a stob record and a one-byte value
    // record, in the compacted copy too; removed entries at the end are dropped by compressTo().
    Status remove(Key key);
    // Calls visit(key) for every key that holds a value (nil included; the entries skipped below
    // a put hold nil once committed), in increasing order, as get() sees them (uncommitted puts
    // and removes included). visit answers false to stop the walk. Nothing is copied: the walk
    // reads the table in memory, one entry at a time.
    Status keys(const std::function<bool(Key)> &visit);

    // Blobs of any length, read without holding them in memory (blob_stream.cpp). get() answers
    // tooLarge for a blob longer than kMaxValueBytes; these read it in pieces.
    //
    // The pieces readBlob() hands on: at most this many bytes each.
    static constexpr std::uint32_t kBlobPieceBytes = std::uint32_t{1} << 20;
    // The length of the blob at `key`; badArgument when the entry holds no blob.
    Result<std::uint64_t> blobSize(Key key);
    // Hands the bytes of the blob at `key` to `sink` in order, in pieces of at most
    // kBlobPieceBytes. A sink that answers a failure stops the read with that status.
    Status readBlob(Key key, const std::function<Status(std::span<const std::uint8_t>)> &sink);
    // Writes the blob at `key` into the file at `path` (created, or truncated and written over).
    // On failure the file is removed.
    Status blobToFile(Key key, const std::string &path);

    bool isOpen() const;
    // The file's path ("" for a store moved from).
    const std::string &path() const;
    // The highest key of the data table (0 when empty).
    Key size() const;
    std::uint64_t fileBytes() const;
    bool hasUncommitted() const;
    // Opened with openReadOnly().
    bool isReadOnly() const;

    struct Impl;

private:
    friend struct Internals;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace stasis
