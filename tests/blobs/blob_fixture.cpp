/*
 * Builds one test's database and calls blob primitives the way the host does. A zero-filled file
 * up to the first record position, with a file head at its start, is written and opened, and a
 * table is built on an Fsbuf bound to that handle. Primitives go through StpPrim1Glue with that
 * table and context. BlobTest adds extra files that stay open for the whole test, plus copies of
 * bytes into and out of host byte objects.
 */
#include "blob_fixture.h"

#include <cstring>
#include <fstream>
#include <memory>

#include "refhost/file_convention.h"

namespace stasis::test {

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t loadLE32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Big-endian: the same bytes 01 02 03 04 give 0x01020304.
std::uint32_t loadBE32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

namespace {

std::string createDatabase(const TempDir &dir, const std::string &name) {
    const std::string path = dir.file(name);
    const refhost::FileHead head = refhost::makeFileHead(0);
    Bytes bytes(refhost::kFirstRecordPosition, 0);
    // The head overwrites only the first sizeof head bytes, which must fit within
    // kFirstRecordPosition. The rest stays zero.
    std::memcpy(bytes.data(), &head, sizeof head);
    writeWholeFile(path, bytes);
    return path;
}

}  // namespace

// The initializers rely on declaration order: fd_ opens path_, so path_ must be set first, and
// table_ comes after both.
BlobDatabase::BlobDatabase(refhost::RefHost &host, const TempDir &dir, std::uint16_t stride,
                           HostWord status, std::uint32_t fsbufCapacity, const std::string &name)
    : context(host.contextObject()),
      host_(host),
      path_(createDatabase(dir, name)),
      fd_(openFile(path_, false)),
      table_(host, 8, stride, {status, host.fsbufObject(fsbufCapacity), host.fzbufObject(64)}) {
    // The Fsbuf comes from table_'s parts, so it can only be bound to fd_ once table_ exists.
    StpFsbufInit(fsbuf(), handle());
    table_.setCounts(6, 2);
}

BlobDatabase::~BlobDatabase() { closeFile(fd_); }

HostWord BlobDatabase::call(std::int32_t number, HostWord a, HostWord b) const {
    // b is passed before a, so A is the last operand, and the primitive number goes in tagged.
    return StpPrim1Glue(table_.tableObject(), context, 0, 0, b, a, refhost::tagged(number));
}

StasisStobBlock &BlobDatabase::block(std::int32_t fi) const { return *fi2fb(stoc(), fi); }

BlobTest::BlobTest() { refhost::installStandardSizeClasses(); }

std::uint32_t BlobTest::fileWith(const std::string &name, const Bytes &bytes) {
    writeWholeFile(dir.file(name), bytes);
    // The unique_ptr in files keeps the handle until the fixture is destroyed.
    files.push_back(std::make_unique<OpenFile>(dir.file(name)));
    return files.back()->handle();
}

HostWord BlobTest::byteObject(const Bytes &bytes) {
    const HostWord object = host.byteObject(static_cast<std::uint32_t>(bytes.size()));
    // The copy is skipped for empty bytes, so a zero-length object's body is never written.
    if (!bytes.empty()) std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
    return object;
}

Bytes BlobTest::bytesOf(HostWord object, std::uint32_t count) {
    const auto *body = refhost::recordOf<std::uint8_t>(object);
    // count is not checked against the object's size, so the caller must not pass more than the
    // object holds.
    return Bytes(body, body + count);
}

}  // namespace stasis::test
