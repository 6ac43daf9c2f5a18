// Damages the heads of an Fsbuf and of an Fzbuf's first chunk, as a host that wrote them itself
// would, then runs a sequence of their exports chosen by the input. Whatever the heads say, no
// export may read or write outside the Fsbuf's buffer, the Fzbuf's chunks or the host objects
// handed to it (AddressSanitizer; the reference host poisons the gaps between its objects), a
// pointer an export hands out must lie inside the buffer with room for the bytes asked for, and
// every status is 0 or negative (or the documented result).
//
// Trusted, as documented (docs/fsbuf.md, docs/freeze.md): the Fsbuf's `capacity` may only be made
// smaller than its object's buffer, `hFile` names the test file, no file or a closed handle, and
// the Fzbuf's `current` and `next` are the module's own chunk addresses, left as the module set
// them. Every other head field takes any value.
//
// Input: byte 0 picks the Fsbuf object (bit 0: 64 or 600 buffer bytes) and the handle (bits 1-2);
// byte 1 times 160 bytes are appended to the Fzbuf first (so that chained chunks exist); bytes
// 2..25 are the Fsbuf head from `bufPos` on (bufPos, cur, capacity, valid, dirtyStart, dirtyLen,
// lastError), bytes 26..37 the Fzbuf head's used, capacity, chunkSize, hMem and (bytes 38..41)
// result; then operations of 5 bytes [op, a low, a high, b low, b high].

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;

constexpr std::size_t kHeadBytes = 42;
constexpr std::size_t kMaxOperations = 48;
constexpr std::size_t kFileBytes = 3000;
constexpr std::array<std::uint32_t, 2> kFsbufCapacities = {64, 600};
constexpr std::uint32_t kFzbufCapacity = 100;
constexpr std::uint32_t kClosedHandle = 0x7FF0;  // no descriptor of this process

std::uint32_t le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct Fixture {
    refhost::RefHost host{std::size_t{16} << 20};
    int fd = -1;
    std::vector<std::uint8_t> content;
    std::array<HostWord, 2> fsbufs{};
    HostWord fzbuf = 0;
    HostWord status = 0;
    std::array<HostWord, 4> objects{};  // byte objects for the object transfers
    HostWord uniq = 0;

    Fixture() {
        host.bind();
        const int raw = ::memfd_create("records_fuzzer", 0);
        if (raw < 0) fail("memfd_create");
        fd = ::fcntl(raw, F_DUPFD, 3);
        ::close(raw);
        content.resize(kFileBytes);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        for (std::size_t i = 0; i < fsbufs.size(); ++i) fsbufs[i] = host.fsbufObject(kFsbufCapacities[i]);
        fzbuf = host.fzbufObject(kFzbufCapacity);
        status = host.statusRecord(STASIS_MODE_O);
        const std::uint32_t sizes[] = {0, 5, 300, 5000};
        for (std::size_t i = 0; i < objects.size(); ++i) objects[i] = host.byteObject(sizes[i]);
        uniq = host.byteObject(8);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void checkStatus(std::int32_t status, const char *what) {
    if (status > 0 || status < -32768) {
        std::fprintf(stderr, "records_fuzzer: %s answered %d\n", what, status);
        std::abort();
    }
}

// A pointer handed out for `count` bytes must lie inside the buffer with room for all of them.
void checkInside(const std::uint8_t *p, std::uint32_t count, const std::uint8_t *buffer, std::uint32_t capacity,
                 const char *what) {
    if (p == nullptr) return;
    if (p < buffer || static_cast<std::size_t>(p - buffer) + count > capacity) {
        std::fprintf(stderr, "records_fuzzer: %s handed out a pointer outside the buffer\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kHeadBytes) return 0;
    Fixture &f = fixture();
    fuzz::replaceContent(f.fd, f.content.data(), f.content.size());

    const std::size_t which = data[0] & 1;
    const std::uint32_t capacity = kFsbufCapacities[which];
    auto *fsbuf = refhost::recordOf<StasisFsbuf>(f.fsbufs[which]);
    std::uint8_t *const buffer = reinterpret_cast<std::uint8_t *>(fsbuf) + STASIS_FSBUF_HEAD_SIZE;
    const std::uint32_t handles[] = {static_cast<std::uint32_t>(f.fd), 0, kClosedHandle, static_cast<std::uint32_t>(f.fd)};
    StpFsbufInit(fsbuf, handles[(data[0] >> 1) & 3]);
    auto *fzbuf = refhost::recordOf<StasisFzbuf>(f.fzbuf);
    StpFzbufInit(fzbuf, 0);
    std::array<std::uint8_t, 160> piece{};
    for (unsigned i = 0; i < data[1]; ++i) StpFzbufPutBytes(fzbuf, piece.data(), 0, piece.size());

    const std::uint8_t *h = data + 2;
    fsbuf->bufPos = le32(h);
    fsbuf->cur = le32(h + 4);
    fsbuf->capacity = le32(h + 8) % (capacity + 1);
    fsbuf->valid = le32(h + 12);
    fsbuf->dirtyStart = le16(h + 16);
    fsbuf->dirtyLen = le16(h + 18);
    fsbuf->lastError = le32(h + 20);
    h = data + 26;
    fzbuf->used = le16(h);
    fzbuf->capacity = le16(h + 2);
    fzbuf->chunkSize = le16(h + 4);
    fzbuf->hMem = le32(h + 6);
    fzbuf->result = le32(h + 10);

    std::array<std::uint8_t, 4096> scratch{};
    for (std::size_t at = kHeadBytes, n = 0; at + 5 <= size && n < kMaxOperations; at += 5, ++n) {
        const std::uint32_t a = le16(data + at + 1);
        const std::uint32_t b = le16(data + at + 3);
        const std::uint32_t wide = a | b << 16;
        switch (data[at] % 32) {
            case 0: checkStatus(StpFsbufSetPos(fsbuf, wide), "StpFsbufSetPos"); break;
            case 1: (void)StpFsbufGetPos(fsbuf); break;
            case 2: {
                const std::int32_t byte = StpFsbufGetByte(fsbuf);
                if (byte > 255 || byte < -32768) fail("StpFsbufGetByte answered outside its range");
                break;
            }
            case 3: checkStatus(StpFsbufPutByte(fsbuf, a), "StpFsbufPutByte"); break;
            case 4: checkStatus(StpFsbufGetBytes(fsbuf, scratch.data(), a % 64, b % (scratch.size() - 64)), "GetBytes"); break;
            case 5: checkStatus(StpFsbufPutBytes(fsbuf, scratch.data(), a % 64, b % (scratch.size() - 64)), "PutBytes"); break;
            case 6: checkStatus(StpFsbufEmpty(fsbuf), "StpFsbufEmpty"); break;
            case 7: checkStatus(StpFsbufTruncate(fsbuf, wide % (2 * kFileBytes)), "StpFsbufTruncate"); break;
            case 8: checkStatus(StpFsbufFlush(fsbuf), "StpFsbufFlush"); break;
            case 9: (void)StpFsbufSize(fsbuf); break;
            case 10: checkStatus(fillbuf(fsbuf, wide, b), "fillbuf"); break;
            case 11: {
                const std::int32_t sub = static_cast<std::int32_t>(a % 15);
                if (sub == STASIS_FSBUF_CMD_INIT || sub == STASIS_FSBUF_CMD_DUMP) break;  // the handle stays trusted
                (void)StpFsbufMisc(fsbuf, sub, b);
                break;
            }
            case 12: {
                const std::int32_t byte = StpFsbufPeekByte(fsbuf);
                if (byte > 255 || byte < -32768) fail("StpFsbufPeekByte answered outside its range");
                break;
            }
            case 13: checkInside(StpFsbufPeekN(fsbuf, a), a, buffer, capacity, "StpFsbufPeekN"); break;
            case 14: {
                std::uint8_t *p = StpFsbufAssumePut(fsbuf, a);
                checkInside(p, a, buffer, capacity, "StpFsbufAssumePut");
                if (p != nullptr) std::memset(p, 0x5A, a);
                break;
            }
            case 15: checkInside(StpFsbufAssumeGet(fsbuf, a), a, buffer, capacity, "StpFsbufAssumeGet"); break;
            case 16: checkStatus(StpFsbufGetObject(fsbuf, f.objects[a % 4]), "StpFsbufGetObject"); break;
            case 17: checkStatus(StpFsbufPutObject(fsbuf, f.objects[a % 4]), "StpFsbufPutObject"); break;
            case 18: checkStatus(StpFsbufGetUniq(fsbuf, (a & 1) ? f.uniq : f.objects[1]), "StpFsbufGetUniq"); break;
            case 19: (void)FsbufDirectPosition(fsbuf, wide); break;
            case 20: (void)FsbufDirectRead(fsbuf, scratch.data(), a % 64, b % (scratch.size() - 64)); break;
            case 21: (void)FsbufDirectWrite(fsbuf, scratch.data(), a % 64, b % (scratch.size() - 64)); break;
            case 22: (void)StpFsbufThaw(f.host.nil(), fsbuf); (void)StpFsbufThawInt(fsbuf); break;
            case 23: StpFzbufPutByte(fzbuf, a); break;
            case 24: StpFzbufPutBytes(fzbuf, scratch.data(), a % 64, b % (scratch.size() - 64)); break;
            case 25: {
                std::uint8_t *p = StpFzbufAssumePut(fzbuf, a);
                if (p != nullptr) std::memset(p, 0xA5, a);
                break;
            }
            case 26: StpFzbufPutHuge(fzbuf, f.objects[a % 4]); break;
            case 27: (void)StpFzbufFreeze(fzbuf, (a & 1) ? refhost::tagged(static_cast<std::int32_t>(wide >> 2)) : f.host.nil()); break;
            case 28: (void)StpFzbufSize(fzbuf); break;
            case 29: checkStatus(StpFzbufToFsbuf(fzbuf, fsbuf), "StpFzbufToFsbuf"); break;
            case 30: {
                // Not sub-command 1: initialising drops the chain unfreed, as documented.
                const std::uint32_t sub = a % 7;
                if (sub != STASIS_FZBUF_CMD_DUMP && sub != STASIS_FZBUF_CMD_INIT) (void)StpFzbufMisc(fzbuf, sub, b);
                break;
            }
            default:
                (void)StpFzbufFTCtrl(refhost::recordOf<StasisStatusRecord>(f.status), fzbuf, a % 5);
                break;
        }
    }
    // Every chunk chained for this input goes back with the reset.
    StpFzbufReset(fzbuf);
    refhost::recordOf<StasisStatusRecord>(f.status)->mode = STASIS_MODE_O;
    if (stasis::platform::liveChunkCount() != 0) fail("a chained chunk was not freed by the reset");
    return 0;
}
