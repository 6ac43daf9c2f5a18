// What stands behind the pimpls of stasis::Library and stasis::Store: the reference host the
// library is bound to, and one database's descriptor and reference-host Database. Only the
// store library's own sources include this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <new>
#include <span>
#include <string>

#include "file_claim.h"

#include "refhost/database.h"
#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "stasis32v45/store.h"

namespace stasis {

struct Library::Impl {
    // Made only by the process's one Library: a reference host sets the process's current host.
    // Empty also when not even a small heap could be reserved (status says so).
    std::optional<refhost::RefHost> host;
    Status status;
    bool bound = false;
    // This is the process's Library (not one refused because another was alive).
    bool theOne = false;
};

struct Store::Impl {
    Impl(Library::Impl &owner, std::string file) : library(&owner), path(std::move(file)) {}
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    ~Impl() { release(); }

    // Opens the file (O_RDONLY when readOnly) and claims it (file_claim.h); on failure nothing
    // stays open. `overwrite` empties an existing file once it is claimed.
    Status openFile(bool create, bool overwrite);
    Status load();
    Status checkOpen() const;
    // checkOpen(), and not opened read-only.
    Status checkWritable() const;
    Status checkRoom(std::uint64_t bytes) const;
    Key size() const;
    std::uint64_t fileBytes() const;
    bool isOpen() const { return database != nullptr; }
    // Writes back and closes the file, answering nothing (the destructor's and a failed
    // compress's way out).
    void release();

    Status put(Key key, const Value &value);
    Result<Value> get(Key key);
    Status commit();
    Status close();
    Status reopen();
    Result<Store> compressTo(const std::string &targetPath, CompressReport *report, bool overwrite);

    Status checkKey(Key key) const;
    Status grow(Key key);
    // Whether `value` is a small integer or a byte string a Value may hold (nothing written).
    Status checkScalar(const Value &value, const std::string &where) const;
    Status putScalar(const refhost::TableBuilder &table, std::int32_t fi, const Value &value);
    Result<Value> getEntry(Key key);
    Result<Value> getScalar(const refhost::TableBuilder &table, std::int32_t fi);
    Status putTable(Key key, const Value &value);
    Status putBlob(Key key, const Value &value);
    Result<Value> getBlob(Key key);
    // Before an entry takes another kind: clears the blob flag. A held table is forgotten only
    // once the new value is stored (a failed put leaves the entry as it was).
    void prepareKindChange(Key key, Value::Kind newKind);

    // Removing and walking (store_keys.cpp).
    Status remove(Key key);
    Status keys(const std::function<bool(Key)> &visit);
    // Whether entry `key` (1..size()) is in use and not removed; whether it is removed (flag W).
    bool holdsValue(Key key);
    bool isRemoved(Key key);
    // The highest key that holds a value (0 when none).
    Key lastKeptKey();
    // Blobs read in pieces (blob_stream.cpp).
    Result<std::uint64_t> blobSize(Key key);
    Status readBlob(Key key, const std::function<Status(std::span<const std::uint8_t>)> &sink);
    Status blobToFile(Key key, const std::string &path);

    refhost::RefHost &refHost() { return *library->host; }

    Library::Impl *library;
    std::string path;
    int fd = -1;
    bool readOnly = false;
    FileClaim claim;
    std::unique_ptr<refhost::Database> database;
    bool uncommitted = false;
};

// Opens `path` with a descriptor of 3 or higher: 0 means "no file" to the library, and 1 and 2
// are the terminal's.
int openHighDescriptor(const std::string &path, int flags, unsigned mode = 0644);

// Runs `call` (which answers a Status or a Result), answering Code::outOfMemory instead when the
// host heap or the process runs out of memory on the way: nothing the API does throws.
template <typename Call>
auto outOfMemoryAsStatus(const char *doing, Call &&call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return Status::error(Status::Code::outOfMemory, std::string("out of memory while ") + doing);
    }
}

}  // namespace stasis
