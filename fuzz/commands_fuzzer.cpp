// Flag expressions, control commands and file copies with arguments the input chooses, on a small
// reference database opened from a real file: StpFl on the mode word, the table flags and stob
// flags; TheFlipper straight; StpStasisMisc with any two-letter text and arguments on the table's
// Stoc or header; the whole-file copies, StpCopyStreamOffset and StpCompareStreamOffset between
// the database file, a second file, no file and a closed handle. Then every value of the table
// is read. Whatever the input, no read or write may leave a buffer or a host object
// (AddressSanitizer), and the copies and compares answer only what they document.
//
// Left out: "vo" and "vc" (the binding is the harness's); "gs" and "gi", which rewrite the table
// header's counts and geometry: the host keeps that header, and the library takes it on trust
// that it provides pages for every index the header's counts and geometry reach. Size-class
// bounds ("pi") are put back after each input.
//
// Input: operations, each an op byte, three 32-bit words a, b, c (little-endian), then for the
// operations that take a text a length byte and that many bytes (at most 40):
//   op % 8 = 0  StpFl; target by a % 4: mode, table flags, stob (b % 12) - 3, or b itself
//            1  StpStasisMisc(text, the Stoc, b, c, a)
//            2  TheFlipper(a, text, length b % 48, slots c % 8)
//            3  StpFileCopy, ToStg, FromStg by a % 3; handles by op bits 3-4 and 5-6
//            4  StpCopyStreamOffset(offsets b and c modulo 64 KiB, count a modulo 128 KiB)
//            5  StpCompareStreamOffset(offsets b and c, count a: any 32-bit values)
//            6  a value read (entry (a % 12) - 3)
//            7  the stream's size and a flush, as a host checks the file between copies

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr std::int32_t kEntries = 6;
constexpr std::size_t kHeapBytes = std::size_t{16} << 20;
constexpr std::size_t kRenewHeapAt = std::size_t{12} << 20;
constexpr std::size_t kMaxOperations = 32;
constexpr std::size_t kMaxText = 40;
constexpr std::uint32_t kClosedHandle = 0x7FF0;  // no descriptor of this process

std::uint32_t le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

int tempFile(const char *name) {
    char pattern[] = "/dev/shm/commands-fuzz-XXXXXX";
    char fallback[] = "/tmp/commands-fuzz-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (made == nullptr) made = ::mkdtemp(fallback);
    if (made == nullptr) fail("mkdtemp");
    const std::string path = std::string(made) + "/" + name;
    const int fd = fuzz::openAbove2(path);
    // Only the descriptor is used: nothing is left behind when the run ends.
    ::unlink(path.c_str());
    ::rmdir(made);
    return fd;
}

struct Fixture {
    std::unique_ptr<refhost::RefHost> host;
    int database = -1;
    int other = -1;
    std::vector<std::uint8_t> pristine;
    std::vector<std::uint8_t> otherContent;

    Fixture() {
        database = tempFile("database");
        other = tempFile("other");
        renewHost();
        refhost::Database db(*host, static_cast<std::uint32_t>(database), 0, 4, 16, 256);
        if (db.create() != 0) fail("create");
        db.reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            if (db.store(fi, refhost::tagged(fi * 1000 - 3)) != 0) fail("store");
        if (db.commit() != 0) fail("commit");
        pristine = fuzz::contentOf(database);
        otherContent.resize(700);
        for (std::size_t i = 0; i < otherContent.size(); ++i) otherContent[i] = static_cast<std::uint8_t>(i * 13);
    }

    void renewHost() { fuzz::renewHost(host, kHeapBytes); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void checkRange(std::int32_t result, std::int32_t lowest, std::int32_t highest, const char *what) {
    if (result < lowest || result > highest) {
        std::fprintf(stderr, "commands_fuzzer: %s answered %d\n", what, result);
        std::abort();
    }
}

// Copy and compare statuses: 0, -1, -2, -16 or -40 (the compare also 1).
void checkCopyStatus(std::int32_t status, bool compare, const char *what) {
    if (status == 0 || status == -1 || status == -2 || status == -16 || status == -40) return;
    if (compare && status == 1) return;
    checkRange(status, 1, 0, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fixture &f = fixture();
    if (f.host->heap().bytesInUse() > kRenewHeapAt) f.renewHost();
    refhost::RefHost &host = *f.host;
    fuzz::replaceContent(f.database, f.pristine.data(), f.pristine.size());
    fuzz::replaceContent(f.other, f.otherContent.data(), f.otherContent.size());

    refhost::Database db(host, static_cast<std::uint32_t>(f.database), 0, 4, 16, 256);
    if (db.load() != kEntries) fail("the database did not open");
    StasisStatusRecord &status = db.status();
    const HostWord stocWord = db.data().stoc();
    auto *stoc = refhost::recordOf<StasisStoc>(stocWord);
    const std::array<std::uint32_t, 4> handles = {static_cast<std::uint32_t>(f.database),
                                                  static_cast<std::uint32_t>(f.other), 0, kClosedHandle};
    static constexpr std::array<std::uint32_t, 26> kLetters = {
        0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000,
        0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000,
        0x400000, 0x800000, 0x1000000, 0x2000000};

    std::size_t at = 0;
    for (std::size_t n = 0; n < kMaxOperations && at + 13 <= size; ++n) {
        const std::uint8_t op = data[at];
        const std::uint32_t a = le32(data + at + 1);
        const std::uint32_t b = le32(data + at + 5);
        const std::uint32_t c = le32(data + at + 9);
        at += 13;
        std::string text;
        const std::uint32_t kind = op % 8;
        if (kind <= 2 && at < size) {
            const std::size_t length = std::min<std::size_t>({std::size_t{data[at]}, kMaxText, size - at - 1});
            text.assign(reinterpret_cast<const char *>(data + at + 1), length);
            at += 1 + length;
        }
        const std::uint32_t first = handles[(op >> 3) & 3];
        const std::uint32_t second = handles[(op >> 5) & 3];
        switch (kind) {
            case 0: {
                const HostWord expression = host.byteObject(text);
                std::int32_t target = static_cast<std::int32_t>(b);
                switch (a % 4) {
                    case 0: target = STASIS_FL_TARGET_MODE; break;
                    case 1: target = STASIS_FL_TARGET_TABLE; break;
                    case 2: target = static_cast<std::int32_t>(b % 12) - 3; break;
                    default: break;
                }
                (void)StpFl(&status, stoc, target, expression);
                // The host's own mode bits stay the host's: a flag expression that set U or M on
                // a table of 16-byte blocks would only make every later call refuse.
                status.mode = static_cast<std::uint16_t>((status.mode & ~(STASIS_MODE_U | STASIS_MODE_M)) | STASIS_MODE_O);
                break;
            }
            case 1: {
                if (text.size() >= 2) {
                    const std::string code = text.substr(0, 2);
                    if (code == "vo" || code == "vc" || code == "gs" || code == "gi") break;
                }
                const HostWord object = stocWord;
                (void)StpStasisMisc(text.c_str(), object, b, c, a);
                break;
            }
            case 2: {
                std::array<std::int32_t, 8> results{};
                const std::uint32_t length = std::min<std::uint32_t>(b % 48, static_cast<std::uint32_t>(text.size()));
                (void)TheFlipper(a, text.data(), length, c % 8, results.data(), kLetters.data());
                break;
            }
            case 3: {
                std::int32_t s = 0;
                switch (a % 3) {
                    case 0: s = StpFileCopy(first, second); break;
                    case 1: s = StpFileCopyToStg(first, second); break;
                    default: s = StpFileCopyFromStg(first, second); break;
                }
                checkCopyStatus(s, false, "a whole-file copy");
                break;
            }
            case 4:
                checkCopyStatus(StpCopyStreamOffset(first, second, b % 65536, c % 65536, a % 131072), false,
                                "StpCopyStreamOffset");
                break;
            case 5: checkCopyStatus(StpCompareStreamOffset(first, second, b, c, a), true, "StpCompareStreamOffset"); break;
            case 6: (void)db.value(static_cast<std::int32_t>(a % 12) - 3); break;
            default:
                (void)StpFsbufSize(db.fsbuf());
                checkRange(StpFsbufFlush(db.fsbuf()), -32768, 0, "StpFsbufFlush");
                break;
        }
    }
    // The host reads its table after the commands, whatever they did to it. A count a command
    // rewrote is bounded by the pages the table has.
    const std::int32_t count = std::min(db.data().headerRecord().posCount, kEntries);
    for (std::int32_t fi = 1; fi <= count; ++fi) (void)db.value(fi);
    refhost::installStandardSizeClasses();
    return 0;
}
