/*
 * Builds one pool user's host objects and writes a new pool database through the library's Fsbuf
 * calls. The constructor makes the Fsbuf, Fzbuf, database and descriptor objects and initialises
 * both buffers. It then links them through small holder objects, and create, po, cache and
 * setValue all work on these objects. create lays the whole head out in memory, then writes it and
 * the empty regions in file order.
 */
#include "refhost/pool_host.h"

#include <cstring>
#include <vector>

#include "refhost/file_convention.h"

namespace refhost {

namespace {

// An object whose second slot holds `held`, the way the pool reaches a record or a class.
HostWord holder(RefHost &host, HostWord held) {
    // The held word goes into slot 2; slot 1 is left as host.array made it.
    HostWord object = host.array(2);
    setObjectSlot(object, 2, held);
    return object;
}

}  // namespace

// All fields but the two marks, the slot count and the probe step stay zero; the counts are stored
// little-endian.
StasisPoolRegion emptyRegion() {
    StasisPoolRegion region{};
    region.mark[0] = STASIS_POOL_REGION_MARK0;
    region.mark[1] = STASIS_POOL_REGION_MARK1;
    StasisStoreLE32(region.slotCount, STASIS_POOL_REGION_SLOTS);
    StasisStoreLE32(region.probeStep, STASIS_POOL_PROBE_STEP);
    return region;
}

// Three new classes, in the field order database, po, cache.
PoolClasses PoolClasses::make(RefHost &host) { return {host.newClass(), host.newClass(), host.newClass()}; }

PoolHost::PoolHost(RefHost &host, const PoolClasses &classes, std::uint32_t handle, std::uint8_t user,
                   std::uint32_t fsbufCapacity, std::uint32_t fzbufCapacity)
    : host_(host),
      classes_(classes),
      fsbuf_(host.fsbufObject(fsbufCapacity)),
      fzbuf_(host.fzbufObject(fzbufCapacity)),
      database_(host.pointerObject(classes.database, 12)),
      descriptor_(host.array(4)),
      array_(host.array(1)) {
    // Both buffers are initialised before the holders expose them to the library; the Fsbuf is
    // bound to this user's handle.
    StpFsbufInit(fsbuf(), handle);
    StpFzbufInit(fzbuf(), 0);
    // The database reaches its buffers through holders, not directly; slot 12 carries the user as
    // a tagged integer.
    setObjectSlot(database_, 2, holder(host, fsbuf_));
    setObjectSlot(database_, 3, holder(host, fzbuf_));
    setObjectSlot(database_, 12, tagged(user));
    // The descriptor's slots 2 to 4 likewise lead to the classes through holders.
    setObjectSlot(descriptor_, 2, holder(host, classes.database));
    setObjectSlot(descriptor_, 3, holder(host, classes.po));
    setObjectSlot(descriptor_, 4, holder(host, classes.cache));
}

std::int32_t PoolHost::create(const PoolLayout &layout) {
    // One 4-byte position per list entry: listCapacity 16 gives STASIS_POOL_SUPER_HEAD_SIZE + 64
    // bytes.
    const std::uint32_t superBytes = STASIS_POOL_SUPER_HEAD_SIZE + 4 * layout.listCapacity;
    // The zero-filled buffer spans the file head, the padding up to the super-region and the
    // super-region, so every byte that is not set here is written as zero.
    std::vector<std::uint8_t> head(STASIS_POOL_SUPER_REGION_POS + superBytes, 0);
    const FileHead fileHead = makeFileHead(0);
    std::memcpy(head.data(), &fileHead, sizeof fileHead);

    std::uint8_t *super = head.data() + STASIS_POOL_SUPER_REGION_POS;
    auto *superHead = reinterpret_cast<StasisSuperRegionHead *>(super);
    superHead->marker = layout.marker;
    StasisStoreLE32(superHead->listCapacity, layout.listCapacity);
    StasisStoreLE32(superHead->regionCount, layout.regionCount);
    // At most listCapacity positions are written, so they never run past the list. With the
    // default layout, position 0 is regionPosition(layout, 0), which is SUPER_REGION_POS +
    // SUPER_HEAD_SIZE + 64.
    for (std::uint32_t i = 0; i < layout.regionCount && i < layout.listCapacity; ++i)
        StasisStoreLE32(super + STASIS_POOL_SUPER_HEAD_SIZE + 4 * i, regionPosition(layout, i));

    // The puts follow one another from position 0, so the regions land right after the
    // super-region, where regionPosition places them. Any negative status ends the call at once.
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufPutBytes(fsbuf(), head.data(), 0, static_cast<std::uint32_t>(head.size())); s < 0)
        return s;
    const StasisPoolRegion region = emptyRegion();
    for (std::uint32_t i = 0; i < layout.regionCount; ++i)
        if (std::int32_t s = StpFsbufPutBytes(fsbuf(), &region, 0, sizeof region); s < 0) return s;
    return StpFsbufFlush(fsbuf());
}

HostWord PoolHost::po(const PoolKey &key, std::uint8_t keyExtra) {
    // A byte object of the po class sized to the record; the heap zero-fills it, so every field
    // but the key and keyExtra is zero.
    HostWord po = host_.classedByteObject(classes_.po, sizeof(StasisPoRecord));
    StasisPoRecord *record = recordOf<StasisPoRecord>(po);
    std::memcpy(record->image.key, key.data(), key.size());
    record->image.keyExtra = keyExtra;
    return po;
}

HostWord PoolHost::cache(std::uint32_t rows, std::uint32_t cols) {
    HostWord table = host_.array(rows);
    // Slots count from 1, and each row is an array of its own.
    for (std::uint32_t r = 1; r <= rows; ++r) setObjectSlot(table, r, host_.array(cols));
    HostWord cache = host_.pointerObject(classes_.cache, 1);
    setObjectSlot(cache, 1, table);
    return cache;
}

void PoolHost::setValue(const void *bytes, std::uint32_t count) {
    // The reset comes first so that the buffer holds only these bytes; neither call's status is
    // passed on.
    StpFzbufMisc(fzbuf(), STASIS_FZBUF_CMD_RESET, 0);
    StpFzbufPutBytes(fzbuf(), bytes, 0, count);
}

}  // namespace refhost
