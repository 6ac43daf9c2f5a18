// Reads blobs out of arbitrary value records with the four blob readers (primitives 279, 280,
// 281 and 283, through StpPrim1Glue as the host calls them) and checks every answer against a
// decoder written here from the record's layout:
//
//  - a record is a blob when its bytes 0 and 2 are FD and D5 and its length word (bytes 3..6,
//    little-endian) is complete; the blob's bytes are those from offset 7, as many as the length
//    says and the file holds;
//  - the size answers that length; a head that is no blob head fails with a code;
//  - a read into a byte object succeeds only when the object is long enough and the file holds
//    every byte; it then holds exactly the blob's bytes, and the bytes behind them keep their
//    values. The reference host poisons the gaps between its objects, so AddressSanitizer stops
//    the run at any write outside the object;
//  - a copy to a file yields exactly the blob's bytes, or fails when the file does not hold them;
//  - a compare with a file holding the record's tail answers 1 exactly when all bytes are there.
//
// Input: byte 0 chooses the byte object (bits 0-2) and the Fsbuf buffer size (bits 3-4); the rest
// is the value record, written to a real database file behind a 64-byte head.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;
using fuzz::openAbove2;
using fuzz::contentOf;
using fuzz::replaceContent;

constexpr std::uint32_t kRecordAt = 64;
constexpr std::size_t kMaxRecord = 1 << 16;
constexpr std::array<std::uint32_t, 8> kObjectSizes = {0, 1, 4, 7, 16, 64, 255, 4096};
constexpr std::array<std::uint32_t, 4> kBufferSizes = {8, 32, 100, 4096};
constexpr std::uint8_t kUntouched = 0xEE;

struct Fixture {
    refhost::RefHost host{std::size_t{64} << 20};
    std::string dir;
    int database = -1, target = -1, other = -1;
    HostWord status = 0, context = 0;
    std::array<HostWord, kBufferSizes.size()> fsbufs{};
    std::array<HostWord, kObjectSizes.size()> objects{};
    std::vector<refhost::TableBuilder> tables;

    Fixture() {
        host.bind();
        char pattern[] = "/tmp/blob-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
        dir = pattern;
        database = openAbove2(dir + "/db");
        target = openAbove2(dir + "/target");
        other = openAbove2(dir + "/other");
        status = host.statusRecord(STASIS_MODE_O);
        context = host.contextObject();
        for (std::size_t i = 0; i < kBufferSizes.size(); ++i) {
            fsbufs[i] = host.fsbufObject(kBufferSizes[i]);
            tables.emplace_back(host, 8, 24, refhost::TableParts{status, fsbufs[i], host.fzbufObject(64)});
            tables.back().setCounts(2, 0);
        }
        for (std::size_t i = 0; i < kObjectSizes.size(); ++i) objects[i] = host.byteObject(kObjectSizes[i]);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

struct Decoded {
    bool blobHead = false;      // FD ? D5 and a complete length word
    bool headReadable = false;  // three head bytes present
    std::uint32_t length = 0;
    std::uint32_t available = 0;  // blob bytes the file holds
};

Decoded decode(const std::uint8_t *record, std::size_t size) {
    Decoded d;
    d.headReadable = size >= 3;
    if (!d.headReadable || record[0] != 0xFD || record[2] != 0xD5 || size < 7) return d;
    d.length = std::uint32_t{record[3]} | (std::uint32_t{record[4]} << 8) |
               (std::uint32_t{record[5]} << 16) | (std::uint32_t{record[6]} << 24);
    // A stored 0xFFFFFFFF cannot be told from a failed read of the word.
    d.blobHead = d.length != 0xFFFFFFFFu;
    d.available = static_cast<std::uint32_t>(size - 7);
    return d;
}

HostWord tagged(std::int32_t n) { return refhost::tagged(n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    Fixture &f = fixture();
    const std::uint32_t objectSize = kObjectSizes[data[0] & 7];
    const std::size_t which = (data[0] >> 3) & 3;
    const std::uint8_t *record = data + 1;
    const std::size_t recordSize = std::min(size - 1, kMaxRecord);

    std::vector<std::uint8_t> file(kRecordAt, 0);
    file.insert(file.end(), record, record + recordSize);
    replaceContent(f.database, file.data(), file.size());
    replaceContent(f.target, nullptr, 0);
    replaceContent(f.other, record + std::min<std::size_t>(recordSize, 7),
                   recordSize - std::min<std::size_t>(recordSize, 7));

    const refhost::TableBuilder &table = f.tables[which];
    auto *stoc = refhost::recordOf<StasisStoc>(table.stoc());
    StpFsbufInit(refhost::recordOf<StasisFsbuf>(f.fsbufs[which]), static_cast<std::uint32_t>(f.database));
    StasisStobBlock *block = fi2fb(stoc, 1);
    block->flags = STASIS_STOB_V | STASIS_STOB_U;
    block->valPos = kRecordAt;
    auto &code = refhost::recordOf<StasisStatusRecord>(f.status)->code;
    auto call = [&](std::int32_t number, HostWord a, HostWord b = 0) {
        return StpPrim1Glue(table.tableObject(), f.context, 0, 0, b, a, tagged(number));
    };

    const Decoded d = decode(record, recordSize);
    const bool complete = d.blobHead && d.length <= d.available;
    const std::uint8_t *blob = record + 7;

    // Size.
    const HostWord size280 = call(STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, tagged(1));
    if (d.blobHead) {
        if (size280 != tagged(static_cast<std::int32_t>(d.length)) || code != 0) fail("280: wrong length");
    } else if (size280 != f.context && size280 != tagged(-1)) {
        fail("280: a record that is no blob was measured");
    }

    // Into a byte object.
    const HostWord object = f.objects[data[0] & 7];
    auto *body = refhost::recordOf<std::uint8_t>(object);
    std::memset(body, kUntouched, objectSize);
    const HostWord toMem = call(STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, object, tagged(1));
    const bool fits = complete && d.length <= objectSize;
    if ((toMem == f.host.trueObject()) != fits) fail("283: answered against the record");
    // A read that comes up short may have filled part of the blob's place, never more.
    const bool readTried = d.blobHead && d.length <= objectSize;
    for (std::uint32_t i = 0; i < objectSize; ++i) {
        if (fits && i < d.length) {
            if (body[i] != blob[i]) fail("283: wrong bytes in the object");
        } else if (!(readTried && i < d.length) && body[i] != kUntouched) {
            fail("283: a byte behind the blob changed");
        }
    }

    // To a file.
    const HostWord toFile = call(STASIS_PRIM_STOC_AT_FI_GET_BLOB, tagged(f.target), tagged(1));
    if ((toFile == f.host.trueObject()) != complete) fail("279: answered against the record");
    if (complete) {
        const std::vector<std::uint8_t> copied = contentOf(f.target);
        if (copied.size() != d.length || !std::equal(copied.begin(), copied.end(), blob))
            fail("279: wrong bytes in the file");
    }

    // Compare with the record's own tail.
    const HostWord compared = call(STASIS_PRIM_STOC_AT_FI_COMPARE_BLOB, tagged(f.other), tagged(1));
    if (complete && compared != tagged(1)) fail("281: a blob differs from its own bytes");
    if (!complete && compared == tagged(1)) fail("281: an incomplete blob compared equal");
    return 0;
}
