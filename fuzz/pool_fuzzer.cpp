// Damages a small pool file and runs the pool's exports on it: searches with every flag, an
// update, an add and a region adjustment, as the host calls them. Whatever the damage, no export
// may read or write outside a buffer (AddressSanitizer stops the run), every heap block taken is
// given back, and every result is 0 or a negative status (the update also answers 1 to 3).
//
// The pool: a reference file with a super-region of 4 or 16 position words and 2 regions,
// holding 24 objects added through MuStAddPoq, built once and restored before every input.
// Input: byte 0 picks the layout (bit 0) and the order of the operations (bits 1-2; 3 is the
// hostile-objects mode below); then up to 64 damages of 4 bytes [area, offset, low, high]. Area
// (low 3 bits):
//   0  super-region byte (offset) = low
//   1  super-region word (offset) = low | high << 8, with 0xFFFF above it when area bit 3 is set
//   2  region byte (4 x offset + area bits 6-7) = low
//   3  region slot (offset) = a word as in 1
//   4  pool record (offset) byte (high mod 24) = low
//   5  file byte (offset << 8 | low) = high
//   6  the file cut by (low | high << 8) mod 2048 bytes
//   7  region slot (offset) = the file's size less (low mod 32): a record cut off by the end
// The region of areas 2, 3 and 7 is picked by bit 7 of high.
//
// Hostile-objects mode (bits 1-2 of byte 0 both set): the file stays whole, and the damages go to
// the host objects of a second user instead: its descriptor, database object, po record, cache
// (table and rows), result array and every object they lead to. Each damage [object, slot, low,
// high] by high >> 6: 0 puts into a slot 0, a small integer or nil (low picks; another of those
// objects in a slot is not tried yet: see README, "Fuzzing"); 1 gives the object the class of another; 2 makes the object's stated size smaller (short
// size form only: a host never states more than it allocated); 3 sets byte `slot` of the po
// record to low. Then the update (both flags), MuStPo, a search and an add run on those
// objects, which are put back as they were afterwards. No export may read or write outside an
// object, whatever it is handed.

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

#include "platform/platform.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;
using fuzz::openAbove2;
using fuzz::contentOf;

constexpr std::uint32_t kObjects = 24;
constexpr std::uint32_t kRegions = 2;

refhost::PoolKey keyOf(std::uint32_t n) {
    const std::uint32_t x = (n + 1) * 2654435761u;
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(x >> 3), static_cast<std::uint8_t>(x >> 24),
            static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(x >> 11)};
}

struct Pristine {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> recordPositions;
    std::vector<std::uint32_t> regionPositions;
    std::uint32_t listCapacity = 0;
};

struct Fixture {
    refhost::RefHost host{std::size_t{64} << 20};
    std::string dir;
    int fd = -1;
    refhost::PoolClasses classes;
    std::array<Pristine, 2> pristine;
    // The objects of the user that runs the exports, made once: the reference heap is not
    // collected, so an input must not allocate host objects.
    std::unique_ptr<refhost::PoolHost> user;
    std::array<HostWord, 4> pos{};
    HostWord cache = 0;
    // The hostile-objects mode's user: its objects, and their bytes as made, to put back.
    std::unique_ptr<refhost::PoolHost> hostile;
    HostWord hostilePo = 0;
    HostWord hostileCache = 0;
    HostWord hostileResult = 0;
    std::vector<HostWord> objects;
    std::vector<std::vector<std::uint8_t>> saved;

    Fixture() {
        host.bind();
        refhost::installStandardSizeClasses();
        // The file is rewritten for every input; a folder in memory keeps the flushes cheap.
        char pattern[] = "/dev/shm/pool-fuzz-XXXXXX";
        char fallback[] = "/tmp/pool-fuzz-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (made == nullptr) made = ::mkdtemp(fallback);
        if (made == nullptr) fail("mkdtemp");
        dir = made;
        fd = openAbove2(dir + "/pool");
        // Only the descriptor is used: nothing is left behind when the run ends.
        ::unlink((dir + "/pool").c_str());
        ::rmdir(dir.c_str());
        classes = refhost::PoolClasses::make(host);
        const std::uint32_t capacities[2] = {4, 16};
        for (std::size_t layout = 0; layout < 2; ++layout) {
            if (::ftruncate(fd, 0) != 0) fail("ftruncate");
            refhost::PoolHost builder(host, classes, static_cast<std::uint32_t>(fd), 1);
            const refhost::PoolLayout shape{capacities[layout], kRegions};
            if (builder.create(shape) != 0) fail("create");
            Pristine &p = pristine[layout];
            p.listCapacity = shape.listCapacity;
            for (std::uint32_t i = 0; i < kRegions; ++i) p.regionPositions.push_back(refhost::regionPosition(shape, i));
            for (std::uint32_t n = 0; n < kObjects; ++n) {
                const HostWord po = builder.po(keyOf(n));
                const std::uint8_t value[] = {static_cast<std::uint8_t>(n), 1, 2, 3, 4, 5};
                builder.setValue(value, static_cast<std::uint32_t>(n % sizeof value + 1));
                if (MuStAddPoq(builder.descriptor(), po, builder.database(), builder.array(), 1) != 0) fail("add");
                p.recordPositions.push_back(refhost::recordOf<StasisPoRecord>(po)->poolPos);
            }
            p.bytes = contentOf(fd);
        }
        user = std::make_unique<refhost::PoolHost>(host, classes, static_cast<std::uint32_t>(fd), 2, 64);
        for (HostWord &po : pos) po = user->po(keyOf(0));
        cache = user->cache(2, 2);

        hostile = std::make_unique<refhost::PoolHost>(host, classes, static_cast<std::uint32_t>(fd), 3, 64);
        hostilePo = hostile->po(keyOf(5));
        hostileCache = hostile->cache(3, 3);
        hostileResult = hostile->result();
        for (HostWord root : {hostile->descriptor(), hostile->database(), hostilePo, hostileCache, hostileResult,
                              hostile->array()})
            collect(root, 2);
        for (HostWord object : objects) saved.push_back(snapshot(object));
    }

    // Adds `object` and, to `depth` levels, the objects its slots lead to.
    void collect(HostWord object, int depth) {
        if (object == 0 || (object & 1) != 0 || object == host.nil() || object == host.trueObject() ||
            object == host.falseObject() || std::find(objects.begin(), objects.end(), object) != objects.end())
            return;
        objects.push_back(object);
        if (depth == 0 || isBytes(object)) return;
        for (std::uint32_t slot = 1; slot <= statedSize(object); ++slot) collect(refhost::objectSlot(object, slot), depth - 1);
    }

    // The header as the library reads it (refhost/heap.h): flag byte at body - 5, the size in
    // the byte at body - 8 or the word at body - 12.
    static std::uint8_t *bodyOf(HostWord object) { return reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(object)); }
    static bool isBytes(HostWord object) { return (bodyOf(object)[-5] & 0x10) != 0; }
    static bool longForm(HostWord object) { return (bodyOf(object)[-5] & 0x80) != 0; }
    static std::uint32_t statedSize(HostWord object) {
        std::uint32_t size = bodyOf(object)[-8];
        if (longForm(object)) std::memcpy(&size, bodyOf(object) - 12, 4);
        return size;
    }
    static std::uint32_t bodyBytes(HostWord object) { return isBytes(object) ? statedSize(object) : 4 * statedSize(object); }
    // The short header (8 bytes before the body, inside every object) and the body.
    static std::vector<std::uint8_t> snapshot(HostWord object) {
        return {bodyOf(object) - 8, bodyOf(object) + bodyBytes(object)};
    }
    void restore() {
        for (std::size_t i = 0; i < objects.size(); ++i) std::memcpy(bodyOf(objects[i]) - 8, saved[i].data(), saved[i].size());
    }
};

// Makes `po` a fresh po record of key `n`.
HostWord poOf(HostWord po, std::uint32_t n) {
    auto *record = refhost::recordOf<StasisPoRecord>(po);
    *record = StasisPoRecord{};
    const refhost::PoolKey key = keyOf(n);
    std::copy(key.begin(), key.end(), record->image.key);
    return po;
}

Fixture &fixture() {
    static Fixture f;
    return f;
}

std::uint32_t pick(std::uint32_t choice, std::size_t count) { return static_cast<std::uint32_t>(choice % count); }

void damage(std::vector<std::uint8_t> &file, const Pristine &p, const std::uint8_t *d) {
    const std::uint32_t offset = d[1];
    const std::uint16_t value = static_cast<std::uint16_t>(d[2] | (d[3] << 8));
    const std::uint32_t superBytes = STASIS_POOL_SUPER_HEAD_SIZE + 4 * p.listCapacity;
    // The file may have been cut short by an earlier damage: bytes beyond its end stay unwritten.
    auto putByte = [&file](std::size_t at, std::uint8_t byte) {
        if (at < file.size()) file[at] = byte;
    };
    auto putWord = [&file](std::size_t at, std::uint32_t word) {
        if (at + 4 <= file.size()) StasisStoreLE32(file.data() + at, word);
    };
    const std::uint32_t high = d[0] & 8 ? 0xFFFF0000u : 0;
    const std::uint32_t region = p.regionPositions[pick(value >> 15, p.regionPositions.size())];
    const std::uint32_t slot = region + static_cast<std::uint32_t>(offsetof(StasisPoolRegion, slots)) +
                               4 * (offset % STASIS_POOL_REGION_SLOTS);
    switch (d[0] & 7) {
    case 0: putByte(STASIS_POOL_SUPER_REGION_POS + offset % superBytes, d[2]); break;
    case 1: putWord(STASIS_POOL_SUPER_REGION_POS + 4 * (offset % (superBytes / 4)), value | high); break;
    case 2: putByte(region + offset * 4 % STASIS_POOL_REGION_SIZE + (d[0] >> 6), d[2]); break;
    case 3: putWord(slot, value | high); break;
    case 4: putByte(p.recordPositions[pick(offset, p.recordPositions.size())] + d[3] % STASIS_POOL_RECORD_SIZE, d[2]); break;
    case 5: putByte((offset << 8 | d[2]) % file.size(), d[3]); break;
    case 6:
        if (file.size() > STASIS_POOL_SUPER_REGION_POS)
            file.resize(file.size() - std::min<std::size_t>(value % 2048, file.size() - STASIS_POOL_SUPER_REGION_POS));
        break;
    case 7: putWord(slot, static_cast<std::uint32_t>(file.size()) - (d[2] % 32)); break;
    }
}

void checkStatus(std::int32_t status, std::int32_t highest, const char *what) {
    if (status > highest || status < -32768) {
        std::fprintf(stderr, "pool_fuzzer: %s answered %d\n", what, status);
        std::abort();
    }
}


// The hostile-objects mode: the user's objects damaged, the file whole.
void runWithHostileObjects(Fixture &f, const std::uint8_t *data, std::size_t size) {
    // The value the add appends, put in before the objects are damaged.
    const std::uint8_t appended[] = {1, 2, 3};
    f.hostile->setValue(appended, sizeof appended);
    const std::size_t count = f.objects.size();
    for (std::size_t at = 1; at + 4 <= size && at < 1 + 4 * 64; at += 4) {
        const HostWord object = f.objects[data[at] % count];
        const std::size_t index = data[at] % count;
        const std::uint32_t stated = static_cast<std::uint32_t>(Fixture::isBytes(object) ? f.saved[index].size() - 8
                                                                                           : (f.saved[index].size() - 8) / 4);
        const std::uint8_t low = data[at + 2];
        switch (data[at + 3] >> 6) {
            case 0: {
                if (Fixture::isBytes(object) || Fixture::statedSize(object) == 0) break;
                const std::uint32_t slot = 1 + data[at + 1] % Fixture::statedSize(object);
                HostWord value = 0;
                switch (low % 4) {
                    case 0: value = 0; break;
                    case 1: value = refhost::tagged(static_cast<std::int8_t>(data[at + 3] << 2) / 4); break;
                    case 2: value = f.host.nil(); break;
                    default: value = refhost::tagged(-1); break;
                }
                refhost::setObjectSlot(object, slot, value);
                break;
            }
            case 1: {
                const HostWord other = f.objects[low % count];
                std::memcpy(Fixture::bodyOf(object) - 4, Fixture::bodyOf(other) - 4, 4);
                break;
            }
            case 2:
                if (!Fixture::longForm(object) && low < stated) Fixture::bodyOf(object)[-8] = low;
                break;
            default:
                // The po record's bytes only: the Fsbuf's and Fzbuf's heads hold a handle and
                // chunk addresses that are trusted (records_fuzzer damages the rest of them).
                if (object == f.hostilePo && Fixture::statedSize(object) != 0)
                    Fixture::bodyOf(object)[data[at + 1] % Fixture::statedSize(object)] = low;
                break;
        }
    }

    const std::int64_t blocks = stasis::platform::liveHeapBlockCount();
    refhost::PoolHost &user = *f.hostile;
    StpFsbufInit(user.fsbuf(), static_cast<std::uint32_t>(f.fd));
    auto *record = refhost::recordOf<StasisPoRecord>(f.hostilePo);
    const bool poIsWhole = Fixture::statedSize(f.hostilePo) >= sizeof(StasisPoRecord);
    if (poIsWhole) {
        // A po record the update can act on, unless the damages changed it afterwards.
        record->poolPos = f.pristine[0].recordPositions[5];
        record->poState = STASIS_PO_CURRENT;
        record->image.state = STASIS_POOL_STATE_CURRENT;
        record->cacheRow = data[0] >> 4 & 3;
        record->cacheCol = data[0] >> 6;
    }
    checkStatus(MuStUpdatePoq(user.descriptor(), f.hostilePo, user.database(), f.hostileCache, user.array(), 1), 3,
                "update, checking only");
    checkStatus(MuStUpdatePoq(user.descriptor(), f.hostilePo, user.database(), f.hostileCache, user.array(), 0), 3,
                "update");
    checkStatus(MuStPo(user.descriptor(), f.hostilePo, user.array(), f.hostileCache, f.hostileResult), 2, "MuStPo");
    checkStatus(MuStSearchPoq(user.descriptor(), f.hostilePo, user.database(), user.array(), STASIS_POOL_FETCH), 0,
                "search");
    checkStatus(MuStAddPoq(user.descriptor(), f.hostilePo, user.database(), user.array(), 4), 0, "add");
    if (stasis::platform::liveHeapBlockCount() != blocks) fail("a heap block was not given back");
    f.restore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    Fixture &f = fixture();
    if (((data[0] >> 1) & 3) == 3) {
        fuzz::replaceContent(f.fd, f.pristine[0].bytes.data(), f.pristine[0].bytes.size());
        runWithHostileObjects(f, data, size);
        return 0;
    }
    const Pristine &p = f.pristine[data[0] & 1];
    std::vector<std::uint8_t> file = p.bytes;
    for (std::size_t at = 1; at + 4 <= size && at < 1 + 4 * 64; at += 4) damage(file, p, data + at);
    fuzz::replaceContent(f.fd, file.data(), file.size());

    const std::int64_t blocks = stasis::platform::liveHeapBlockCount();
    {
        refhost::PoolHost &user = *f.user;
        StpFsbufInit(user.fsbuf(), static_cast<std::uint32_t>(f.fd));  // nothing buffered from the last input
        const std::uint32_t order = (data[0] >> 1) & 3;
        auto search = [&](std::uint32_t n, std::uint32_t flags) {
            const HostWord po = poOf(f.pos[0], n);
            if (flags & STASIS_POOL_INSERT) refhost::recordOf<StasisPoRecord>(po)->poolPos = p.recordPositions[0];
            checkStatus(MuStSearchPoq(user.descriptor(), po, user.database(), user.array(), flags), 0, "search");
        };
        auto update = [&](std::uint32_t n, std::uint32_t flags) {
            const HostWord po = poOf(f.pos[1], n);
            auto *record = refhost::recordOf<StasisPoRecord>(po);
            record->poolPos = p.recordPositions[n % kObjects];
            record->poState = STASIS_PO_CURRENT;
            record->image.state = STASIS_POOL_STATE_CURRENT;
            record->cacheRow = 1;
            record->cacheCol = 2;
            checkStatus(MuStUpdatePoq(user.descriptor(), po, user.database(), f.cache, user.array(), flags), 3,
                        "update");
        };
        auto add = [&](std::uint32_t n) {
            const HostWord po = poOf(f.pos[2], n);
            const std::uint8_t value[] = {9, 8, 7};
            user.setValue(value, sizeof value);
            checkStatus(MuStAddPoq(user.descriptor(), po, user.database(), user.array(), 4), 0, "add");
        };
        auto adjust = [&] { checkStatus(MuStAdjustRegions(user.descriptor(), user.database(), user.array()), 0, "adjust"); };

        if (order == 1) adjust();
        for (std::uint32_t n : {0u, 5u, 17u, 23u, 40u}) {
            search(n, STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH);
            search(n, 0);
        }
        update(3, 0);
        update(11, STASIS_POOL_CHECK_ONLY);
        if (order == 2) adjust();
        add(100 + (data[0] >> 3));
        search(7, STASIS_POOL_INSERT);
        if (order != 1) adjust();
        search(100 + (data[0] >> 3), STASIS_POOL_ABSENT_IS_ERROR);
        void *block = nullptr;
        checkStatus(_ReadSuperRegion(user.fsbuf(), &block), 0, "_ReadSuperRegion");
        stasis::platform::heapFree(block);  // the library counts the blocks it hands out
    }
    if (stasis::platform::liveHeapBlockCount() != blocks) fail("a heap block was not given back");
    return 0;
}
