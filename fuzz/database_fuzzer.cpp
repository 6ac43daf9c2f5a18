// Damages a small reference database file and opens it as the host does: refhost::Database::load
// ("ri", the table image, held tables, finishing a save left at 0x57, the repair at 0x46), then
// reads every value, byte string and nested value, and reads the bytes every stob record names
// (StpStocSetPosStob, then a thaw and byte reads on the file's stream). Some inputs go on to
// commit a change and compress into a second file, then open that copy and read it all again.
//
// What must hold, whatever the damage: no read or write outside a buffer or a host object
// (AddressSanitizer; the reference host poisons the gaps between its objects); no result outside
// what each call documents; and an input that leaves the file as it was reads back exactly the
// values that were stored, before and after the save and the compress.
//
// The databases: built once in the init, with the plain save (selector 3) and under mode U
// (selector 4), two commits each, holding small integers, nil, true, a byte string and a held
// table. Input: byte 0 picks the database (bit 0), writes 0x57 into the save-state byte (bit 1),
// then commits (bit 2) and compresses (bit 3); bytes 1.. are damages of 3 bytes [a, b, v] at
// offset ((a & 0x3F) << 8 | b) modulo the file's size: a >> 6 is 0 or 1 set the byte to v, 2
// xors it with v, 3 cuts the file at that offset.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"
#include "fresh_host.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;

constexpr std::int32_t kEntries = 8;
constexpr std::int32_t kBytesEntry = 7;
constexpr std::int32_t kHeldEntry = 8;
constexpr std::int32_t kHeldEntries = 3;
constexpr std::uint16_t kPageSize = 4;
constexpr std::uint32_t kFsbufCapacity = 256;  // small: reads cross many refills
constexpr std::size_t kHeapBytes = std::size_t{32} << 20;
constexpr std::size_t kRenewHeapAt = std::size_t{24} << 20;
constexpr std::size_t kMaxDamages = 64;
constexpr std::int32_t kMaxReadEntries = 64;  // a damaged count may be large: read the first ones

const std::array<std::uint8_t, 5> kBytes = {'s', 't', 'o', 'r', 'e'};

// What a database holds after the init's commits: data entries 1..6 and the held table's
// entries, as tagged words of the host that reads them (nil, true and false are looked up).
enum class Kind { integer, nil, truth };
struct Expected {
    Kind kind;
    std::int32_t n;
};
const std::array<Expected, 6> kData = {{{Kind::integer, 7}, {Kind::integer, -300000}, {Kind::nil, 0},
                                         {Kind::truth, 0}, {Kind::integer, 0x3FFFFFFF}, {Kind::integer, 2}}};
const std::array<std::int32_t, kHeldEntries> kNested = {11, -12, 130000};

HostWord wordOf(refhost::RefHost &host, const Expected &e) {
    switch (e.kind) {
        case Kind::nil: return host.nil();
        case Kind::truth: return host.trueObject();
        default: return refhost::tagged(e.n);
    }
}

struct Fixture {
    std::unique_ptr<refhost::RefHost> host;
    std::string dir;
    int source = -1;
    int target = -1;
    std::array<std::vector<std::uint8_t>, 2> pristine;
    // Under U the values go to the alternate pair, which only 20-byte blocks (stride 24) have.
    static constexpr std::array<std::uint16_t, 2> modes = {0, STASIS_MODE_U};
    static constexpr std::array<std::uint16_t, 2> strides = {16, 24};

    Fixture() {
        char pattern[] = "/dev/shm/database-fuzz-XXXXXX";
        char fallback[] = "/tmp/database-fuzz-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (made == nullptr) made = ::mkdtemp(fallback);
        if (made == nullptr) fail("mkdtemp");
        dir = made;
        source = fuzz::openAbove2(dir + "/source");
        target = fuzz::openAbove2(dir + "/target");
        // Only the descriptors are used: nothing is left behind when the run ends.
        ::unlink((dir + "/source").c_str());
        ::unlink((dir + "/target").c_str());
        ::rmdir(dir.c_str());
        renewHost();
        for (std::size_t m = 0; m < 2; ++m) {
            if (::ftruncate(source, 0) != 0) fail("ftruncate");
            refhost::Database db(*host, static_cast<std::uint32_t>(source), modes[m], kPageSize, strides[m], kFsbufCapacity);
            if (db.create() != 0) fail("create");
            db.reserve(kEntries);
            db.holdTable(kHeldEntry, kHeldEntries);
            // A first commit with other values, so that the records carry a history.
            for (std::int32_t fi = 1; fi <= 6; ++fi)
                if (db.store(fi, refhost::tagged(fi * 3)) != 0) fail("store");
            if (db.storeBytesIn(db.data(), kBytesEntry, std::span<const std::uint8_t>(kBytes.data(), 2)) != 0)
                fail("store bytes");
            if (db.commit() != 0) fail("first commit");
            for (std::int32_t fi = 1; fi <= 6; ++fi)
                if (db.store(fi, wordOf(*host, kData[static_cast<std::size_t>(fi - 1)])) != 0) fail("store");
            if (db.storeBytesIn(db.data(), kBytesEntry, kBytes) != 0) fail("store bytes");
            for (std::int32_t i = 1; i <= kHeldEntries; ++i)
                if (db.storeNested(kHeldEntry, i, refhost::tagged(kNested[static_cast<std::size_t>(i - 1)])) != 0)
                    fail("store nested");
            if (db.commit() != 0) fail("second commit");
            pristine[m] = fuzz::contentOf(source);
        }
    }

    void renewHost() { fuzz::renewHost(host, kHeapBytes); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void checkStatus(std::int32_t status, const char *what) {
    if (status > 0 || status < -32768) {
        std::fprintf(stderr, "database_fuzzer: %s answered %d\n", what, status);
        std::abort();
    }
}

// Reads every value the open database `db` names; with `exact`, each must be the one stored.
void readAll(refhost::RefHost &host, refhost::Database &db, bool exact) {
    const StasisTableHeader &header = db.data().headerRecord();
    if (exact && header.posCount != kEntries) fail("the data table's count changed");
    const std::int32_t count = std::min(header.posCount, kMaxReadEntries);
    for (std::int32_t fi = 1; fi <= count; ++fi) {
        const HostWord value = db.value(fi);
        if (exact && fi <= 6 && value != wordOf(host, kData[static_cast<std::size_t>(fi - 1)]))
            fail("a value read back differs from the one stored");
        std::vector<std::uint8_t> bytes;
        const std::int32_t s = db.bytesIn(db.data(), fi, bytes);
        checkStatus(s, "bytesIn");
        if (exact && fi == kBytesEntry && (s != 0 || bytes != std::vector<std::uint8_t>(kBytes.begin(), kBytes.end())))
            fail("the byte string read back differs from the one stored");
    }
    for (const refhost::Database::HeldTable &held : db.heldTables()) {
        const std::int32_t nestedCount = std::min(held.table.headerRecord().posCount, kMaxReadEntries);
        for (std::int32_t i = 1; i <= nestedCount; ++i) {
            const HostWord value = db.valueIn(held.table, i);
            if (exact && held.fi == kHeldEntry && i <= kHeldEntries &&
                value != refhost::tagged(kNested[static_cast<std::size_t>(i - 1)]))
                fail("a nested value read back differs from the one stored");
        }
    }
    if (exact && (db.heldTables().size() != 1 || db.heldTables()[0].fi != kHeldEntry)) fail("the held table is lost");

    // The bytes each stob record names, read straight from the stream: StpStocSetPosStob puts the
    // stream at the value, then a thaw and plain byte reads go wherever the record says.
    StasisFsbuf *stream = db.fsbuf();
    auto *stoc = refhost::recordOf<StasisStoc>(db.data().stoc());
    for (std::int32_t fi = -1; fi <= count; ++fi) {
        if (fi == 0) continue;
        if (StpStocSetPosStob(stoc, fi) != 0) continue;
        const std::uint32_t at = StpFsbufGetPos(stream);
        (void)StpFsbufThaw(host.nil(), stream);
        StpFsbufSetPos(stream, at);
        std::array<std::uint8_t, 40> buffer{};
        checkStatus(StpFsbufGetBytes(stream, buffer.data(), 3, 37), "StpFsbufGetBytes");
        for (int i = 0; i < 4; ++i) {
            const std::int32_t byte = StpFsbufGetByte(stream);
            if (byte > 255 || byte < -32768) fail("StpFsbufGetByte answered outside its range");
        }
        (void)StpFsbufPeekN(stream, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    Fixture &f = fixture();
    if (f.host->heap().bytesInUse() > kRenewHeapAt) f.renewHost();
    refhost::RefHost &host = *f.host;
    const std::uint8_t control = data[0];
    const std::size_t which = control & 1;
    const std::vector<std::uint8_t> &pristine = f.pristine[which];
    std::vector<std::uint8_t> file = pristine;
    if (control & 2) file[STASIS_SAVE_STATE_OFFSET] = STASIS_SAVE_STATE_COMMITTING;
    for (std::size_t at = 1; at + 3 <= size && at < 1 + 3 * kMaxDamages; at += 3) {
        if (file.empty()) break;
        const std::size_t offset = (static_cast<std::size_t>(data[at] & 0x3F) << 8 | data[at + 1]) % file.size();
        switch (data[at] >> 6) {
            case 0:
            case 1: file[offset] = data[at + 2]; break;
            case 2: file[offset] ^= data[at + 2]; break;
            default: file.resize(offset); break;
        }
    }
    const bool exact = file == pristine;
    fuzz::replaceContent(f.source, file.data(), file.size());
    if (::ftruncate(f.target, 0) != 0) fail("ftruncate");

    refhost::Database db(host, static_cast<std::uint32_t>(f.source), Fixture::modes[which], kPageSize, Fixture::strides[which], kFsbufCapacity);
    const std::int32_t loaded = db.load();
    if (loaded < 0) {
        if (exact) fail("an undamaged database did not open");
        return 0;
    }
    readAll(host, db, exact);

    if (control & 4) {
        // The host changes one value and commits: the save walks the damaged records too.
        const std::int32_t s = db.store(1, refhost::tagged(7));
        checkStatus(s, "store");
        const std::int32_t committed = db.commit();
        checkStatus(committed, "commit");
        if (exact && (s != 0 || committed != 0)) fail("an undamaged database did not commit");
        readAll(host, db, exact && committed == 0);
    }
    if (control & 8) {
        const std::int32_t compressed = db.compress(static_cast<std::uint32_t>(f.target));
        checkStatus(compressed, "compress");
        if (exact && compressed != 0) fail("an undamaged database did not compress");
        readAll(host, db, exact);
        if (compressed == 0) {
            // The copy opens on its own and holds what the source's committed records held.
            refhost::Database copy(host, static_cast<std::uint32_t>(f.target), Fixture::modes[which], kPageSize, Fixture::strides[which],
                                   kFsbufCapacity);
            const std::int32_t reloaded = copy.load();
            if (exact && reloaded < 0) fail("the compressed copy of an undamaged database did not open");
            if (reloaded >= 0) readAll(host, copy, exact);
        }
    }
    return 0;
}
