/*
 * Helpers for the pool tests: patch and read little-endian words of the file, build keys from
 * record bytes 16 to 22, and find a key whose slot hash lands on a chosen slot. PoolTest ties a
 * pool file in a temporary folder to the pool objects of user 3. createPool must run before
 * region() so the layout is known. appendRecord flushes the Fsbuf so that reads of the file on
 * disk see the record.
 */
#include "pool_fixture.h"

#include <cstring>
#include <fstream>

#include "refhost/file_convention.h"

namespace stasis::test {

void patchLE32(const std::string &path, std::uint32_t position, std::uint32_t value) {
    // Opening with in as well as out keeps the file from being truncated.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    std::uint8_t bytes[4];
    StasisStoreLE32(bytes, value);
    out.seekp(position);
    out.write(reinterpret_cast<const char *>(bytes), 4);
}

// position + 4 must lie within `bytes`.
std::uint32_t wordAt(const Bytes &bytes, std::uint32_t position) { return StasisLoadLE32(bytes.data() + position); }

refhost::PoolKey makeKey(std::uint8_t k18, std::uint8_t k19, std::uint8_t k20, std::uint8_t k21,
                         std::uint8_t k22, std::uint8_t k16, std::uint8_t k17) {
    // PoolKey holds bytes 16 to 22 in order, so k16 and k17 come first although they are the last
    // parameters.
    return {k16, k17, k18, k19, k20, k21, k22};
}

std::uint32_t firstSlot(const refhost::PoolKey &key) {
    StasisPoolRecord record{};
    // record.key is record byte 16 and every other byte stays zero; for key bytes 18 to 22 of 12
    // 34 56 78 9A the slot hash is 0x48D15A6F, giving slot 228.
    std::memcpy(record.key, key.data(), key.size());
    return CalcStobHash(&record) % STASIS_POOL_REGION_SLOTS;
}

refhost::PoolKey keyForSlot(std::uint32_t slot, std::uint16_t n) {
    // k22 moves the slot hash by 4 a step, k20 by 1024: some k20, k22 pair lands on every slot.
    for (std::uint32_t k20 = 0; k20 < 256; ++k20)
        for (std::uint32_t k22 = 0; k22 < 256; ++k22) {
            // The scan runs k20 outer and k22 inner and takes the first match, so a given slot and
            // `n` always give the same key; `n` fills bytes 16 and 17, which the hashes ignore.
            const refhost::PoolKey key = makeKey(0, 0, static_cast<std::uint8_t>(k20), 0,
                                                 static_cast<std::uint8_t>(k22), static_cast<std::uint8_t>(n),
                                                 static_cast<std::uint8_t>(n >> 8));
            if (firstSlot(key) == slot) return key;
        }
    // Records a nonfatal failure and hands back an all-zero key so the test can go on.
    ADD_FAILURE() << "no key for slot " << slot;
    return {};
}

// Members are built in declaration order: path needs dir, file needs path, and user needs classes
// and the open handle.
PoolTest::PoolTest()
    : path(dir.file("pool.stdb")),
      file(path),
      classes(refhost::PoolClasses::make(host)),
      user(host, classes, file.handle(), 3) {
    refhost::installStandardSizeClasses();
}

void PoolTest::createPool(const refhost::PoolLayout &poolLayout) {
    layout = poolLayout;
    // On failure, ASSERT returns only from this helper; the layout is kept either way.
    ASSERT_EQ(user.create(layout), 0);
}

std::uint32_t PoolTest::appendRecord(const refhost::PoolKey &key, std::uint8_t keyExtra) {
    const HostWord poObject = user.po(key, keyExtra);
    // _AddStob appends the record with no value; the flush puts it in the file before its position
    // is read back.
    EXPECT_EQ(_AddStob(user.database(), poObject), 0);
    EXPECT_EQ(StpFsbufFlush(user.fsbuf()), 0);
    return po(poObject).poolPos;
}

void PoolTest::patchByte(std::uint32_t position, std::uint8_t value) {
    // The byte is changed on disk and not through the Fsbuf, so the buffer is emptied first.
    EXPECT_EQ(StpFsbufEmpty(user.fsbuf()), 0);
    Bytes bytes = fileBytes();
    ASSERT_LT(position, bytes.size());
    bytes[position] = value;
    writeWholeFile(path, bytes);
}

std::int32_t PoolTest::add(HostWord poObject, const Bytes &value, std::uint32_t align) {
    user.setValue(value.data(), static_cast<std::uint32_t>(value.size()));
    return MuStAddPoq(user.descriptor(), poObject, user.database(), user.array(), align);
}

StasisPoolRegion PoolTest::regionAt(std::uint32_t position) const {
    const Bytes bytes = fileBytes();
    StasisPoolRegion region{};
    // A file too short to hold the region yields an all-zero region.
    if (bytes.size() >= position + sizeof region) std::memcpy(&region, bytes.data() + position, sizeof region);
    return region;
}

}  // namespace stasis::test
