// Thaws arbitrary file bytes as a table image, the way a host loads a table: StpStocThawNumbers
// reads the head, the host sizes the table from the thawed counts (refusing counts above a cap,
// as a host with bounded memory does), StpStocThawStobs reads the position list and every stob
// record. Versions 0 and 1, strict and not, both block sizes, small and large pages.
//
// What must hold, whatever the bytes:
//  - no read or write outside the Fsbuf buffer or a host object (AddressSanitizer; the reference
//    host poisons the gaps between its objects);
//  - StpStocThawStobs answers either a negative status or the number of entries in range, and on
//    success every entry in range is in use with no value cached.
//
// Input: byte 0 selects strict mode (bit 0), 20-byte blocks (bit 1), pages of 64 instead of 4
// (bit 2) and the image's offset in the file (bits 3-5, times 8); bytes 1.. are the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;

constexpr std::size_t kMaxFile = 1 << 16;
constexpr std::int32_t kCountCap = 4096;      // the largest table this host provides pages for
constexpr std::size_t kHeapBytes = 64 << 20;
constexpr std::size_t kRenewHeapAt = 48 << 20;  // a fresh host before the heap runs out

// One in-memory file for all inputs; descriptor 0 would mean "no file" to the library.
int theFile() {
    static const int fd = [] {
        const int raw = ::memfd_create("table_thaw_fuzzer", 0);
        if (raw < 0) fail("memfd_create");
        return raw;
    }();
    return fd;
}

refhost::RefHost &theHost() {
    static std::unique_ptr<refhost::RefHost> host;
    if (!host || host->heap().bytesInUse() > kRenewHeapAt) {
        host.reset();
        host = std::make_unique<refhost::RefHost>(kHeapBytes);
    }
    return *host;
}

std::uint64_t entriesInRange(const StasisTableHeader &h) {
    std::uint64_t n = 0;
    if (h.tableFlags & STASIS_TABLE_S) ++n;
    if (h.tableFlags & STASIS_TABLE_K) ++n;
    if (h.posCount > 0) n += static_cast<std::uint32_t>(h.posCount);
    if (h.negCount > 0) n += static_cast<std::uint32_t>(h.negCount);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size - 1 > kMaxFile) return 0;
    const std::uint8_t control = data[0];
    const int fd = theFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        fail("writing the file");

    refhost::RefHost &host = theHost();
    const std::uint16_t mode = STASIS_MODE_O | ((control & 1) ? STASIS_MODE_T : 0);
    const HostWord status = host.statusRecord(mode);
    const HostWord fsbuf = host.fsbufObject(128);  // small: the reads cross many refills
    refhost::TableBuilder table(host, (control & 4) ? 64 : 4, (control & 2) ? 24 : 16,
                                {status, fsbuf, host.fzbufObject(64)});
    auto *stream = refhost::recordOf<StasisFsbuf>(fsbuf);
    StpFsbufInit(stream, static_cast<std::uint32_t>(fd));
    StpFsbufSetPos(stream, static_cast<std::uint32_t>((control >> 3) & 7) * 8);

    auto *stoc = refhost::recordOf<StasisStoc>(table.stoc());
    if (StpStocThawNumbers(stoc) != 0) return 0;
    StasisTableHeader &header = table.headerRecord();
    if (header.posCount > kCountCap || header.negCount > kCountCap) return 0;
    table.setCounts(header.posCount, header.negCount);
    stoc = refhost::recordOf<StasisStoc>(table.stoc());  // the directory may have grown

    const std::int32_t read = StpStocThawStobs(stoc);
    if (read < 0) return 0;
    if (static_cast<std::uint64_t>(read) != entriesInRange(header)) fail("count of records read");
    struct Check {
        static int32_t STASIS_STDCALL run(StasisStoc *, int32_t, StasisStobBlock *b, StasisFsbuf *) {
            return (b->flags & (STASIS_STOB_V | STASIS_STOB_C)) == STASIS_STOB_V ? 0 : -1;
        }
    };
    if (AllFiDo(stoc, Check::run, nullptr, 0) != read) fail("an entry in range not in use after thawing");
    return 0;
}
