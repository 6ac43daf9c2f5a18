// A database file in a temporary folder, an Fsbuf bound to it, a table on that Fsbuf and the
// standard size classes: the blob primitives are called as the host calls them, through
// StpPrim1Glue, and the file is inspected on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"
#include "temp_dir.h"

#include "file_bytes.h"

namespace stasis::test {

// The blob primitives, by short names for the tables of cases.
inline constexpr StasisPrimitive kPutBlob = STASIS_PRIM_STOC_AT_FI_PUT_BLOB;
inline constexpr StasisPrimitive kGetBlob = STASIS_PRIM_STOC_AT_FI_GET_BLOB;
inline constexpr StasisPrimitive kGetBlobSize = STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE;
inline constexpr StasisPrimitive kCompareBlob = STASIS_PRIM_STOC_AT_FI_COMPARE_BLOB;
inline constexpr StasisPrimitive kPutNullBlob = STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB;
inline constexpr StasisPrimitive kBlobToMem = STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM;
inline constexpr StasisPrimitive kPutMemBlob = STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB;

inline constexpr std::uint64_t kAppendLockByte = STASIS_APPEND_LOCK_BYTE;


// File helpers on paths.
std::uint32_t loadLE32(const std::uint8_t *p);
std::uint32_t loadBE32(const std::uint8_t *p);

// The database of one test: a 64-byte head (the first record starts at 64), a table of page
// size 8 with entries 1..6 and -2..-3 in use, blocks of `stride` bytes (16 or 24).
class BlobDatabase {
public:
    BlobDatabase(refhost::RefHost &host, const TempDir &dir, std::uint16_t stride,
                 HostWord status, std::uint32_t fsbufCapacity = 512,
                 const std::string &name = "db.stdb");
    ~BlobDatabase();
    BlobDatabase(const BlobDatabase &) = delete;
    BlobDatabase &operator=(const BlobDatabase &) = delete;

    // Runs primitive `number` with operands B and A (A last) and returns the host's answer.
    HostWord call(std::int32_t number, HostWord a, HostWord b = 0) const;

    StasisStobBlock &block(std::int32_t fi) const;
    StasisStoc *stoc() const { return refhost::recordOf<StasisStoc>(table_.stoc()); }
    StasisFsbuf *fsbuf() const { return refhost::recordOf<StasisFsbuf>(table_.parts().fsbuf); }
    StasisTableHeader &header() const { return table_.headerRecord(); }
    std::uint32_t handle() const { return fd_; }
    const std::string &path() const { return path_; }
    Bytes onDisk() const { return readWholeFile(path_); }

    HostWord context;

private:
    refhost::RefHost &host_;
    std::string path_;
    Handle fd_;
    refhost::TableBuilder table_;
};

class BlobTest : public BoundHost {
protected:
    BlobTest();

    // A file in the temporary folder holding `bytes`, opened; the handle stays open for the test.
    std::uint32_t fileWith(const std::string &name, const Bytes &bytes);
    // A byte object holding `bytes`.
    HostWord byteObject(const Bytes &bytes);
    // The first `count` bytes of a byte object.
    static Bytes bytesOf(HostWord byteObject, std::uint32_t count);

    StasisStatusRecord &record() { return *refhost::recordOf<StasisStatusRecord>(status); }
    HostWord trueObj() { return host.trueObject(); }
    HostWord falseObj() { return host.falseObject(); }

    TempDir dir;
    HostWord status = host.statusRecord(STASIS_MODE_O);
    std::vector<std::unique_ptr<OpenFile>> files;
};

}  // namespace stasis::test
