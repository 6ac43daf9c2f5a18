// Adding objects: the pool record and the value record appended under the append lock, the size
// class of the value by its rounded length, the index entry, and a lock held by another handle.
// Through the shipped binary; the failures that need the library's objects are in
// add_objects_test.cpp.
#include <cstring>

#include "add_fixture.h"
#include "lock_bytes.h"

namespace stasis::test {
namespace {

struct AddCase {
    std::uint32_t valueBytes;
    std::uint32_t align;
    std::uint32_t classedBytes;  // the length the class is chosen for
};

TEST_F(AddTest, AppendsRecordAndValueAndEntersTheIndex) {
    constexpr auto bounds = refhost::standardSizeClasses();
    const AddCase cases[] = {
        {12, 1, 13},  // the value and its end mark
        {12, 8, 16},  // rounded up to the granule
        {15, 8, 16},
        {0, 1, 1},
        {3000, 4, 3004},  // a filler longer than one reserved piece
        {5000, 1, 5001},
    };
    std::uint16_t n = 0;
    for (const AddCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.valueBytes << " bytes, align " << c.align);
        const refhost::PoolKey key = keyForSlot(30 + n, n);
        ++n;
        const HostWord poObject = user.po(key, 0x5E);
        const std::uint32_t end = static_cast<std::uint32_t>(fileBytes().size());
        const Bytes value = valueOf(c.valueBytes);
        ASSERT_EQ(add(poObject, value, c.align), 0);

        const StasisPoRecord &record = po(poObject);
        EXPECT_EQ(record.poolPos, end);
        EXPECT_EQ(record.poState, STASIS_PO_ADDED);
        EXPECT_EQ(StasisLoadLE32(record.image.valuePos), end + 24);
        EXPECT_EQ(record.image.state, STASIS_POOL_STATE_APPENDED);
        EXPECT_EQ(record.image.user, 3);

        const std::uint8_t sizeClass = classFor(c.classedBytes);
        const std::uint32_t bound = bounds[sizeClass];
        const Bytes bytes = fileBytes();
        ASSERT_EQ(bytes.size(), end + 24 + 2 + bound);
        const std::uint8_t expectedHead[16] = {0xFF, 0x14, 4, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(bytes.data() + end, expectedHead, 16), 0);
        EXPECT_EQ(std::memcmp(bytes.data() + end + 16, key.data(), 7), 0);
        EXPECT_EQ(bytes[end + 23], 0x5E);
        EXPECT_EQ(bytes[end + 24], 0xFD);
        EXPECT_EQ(bytes[end + 25], sizeClass);
        EXPECT_TRUE(std::equal(value.begin(), value.end(), bytes.begin() + end + 26));
        EXPECT_EQ(bytes[end + 26 + c.valueBytes], 0xDD);

        StasisPoolRecord image{};
        std::memcpy(image.key, key.data(), 7);
        const StasisPoolRegion region = this->region(CalcRegionHash(&image) % 2);
        EXPECT_EQ(slotOf(region, firstSlot(key)), end);
    }
}

// The record and the value are appended first; the insertion then finds the key present.
TEST_F(AddTest, KeyAlreadyPresentIsAppendedThenRefused) {
    const refhost::PoolKey key = keyForSlot(40);
    ASSERT_EQ(add(user.po(key)), 0);
    const std::uint32_t end = static_cast<std::uint32_t>(fileBytes().size());
    const HostWord again = user.po(key);
    po(again).poState = 1;
    StasisStoreLE32(po(again).image.valuePos, 0xABCD);
    EXPECT_EQ(add(again, valueOf(20)), STASIS_E_REGION_FULL);
    EXPECT_EQ(fileBytes().size(), end + 24 + 2 + refhost::standardSizeClasses()[classFor(21)]);
    EXPECT_EQ(po(again).poolPos, end);
    EXPECT_EQ(po(again).poState, 1);
    EXPECT_EQ(StasisLoadLE32(po(again).image.valuePos), 0xABCDu);
}

// No argument checks of its own: a po record of another class is appended, and the insertion's
// check refuses it.
TEST_F(AddTest, PoOfAnotherClassIsAppendedThenRefused) {
    const HostWord wrongPo = host.classedByteObject(host.newClass(), sizeof(StasisPoRecord));
    const std::uint32_t end = static_cast<std::uint32_t>(fileBytes().size());
    EXPECT_EQ(add(wrongPo), STASIS_E_BAD_ARGUMENT);
    EXPECT_GT(fileBytes().size(), end);
    EXPECT_EQ(po(wrongPo).poolPos, end);
    EXPECT_EQ(po(wrongPo).poState, 0);
}

TEST_F(AddTest, AppendLockHeldByAnotherHandle) {
    const Bytes before = fileBytes();
    const HostWord poObject = user.po(keyForSlot(60));
    OpenFile other(path);
    ASSERT_EQ(stasis::test::lockRegion(other.handle(), STASIS_POOL_APPEND_LOCK_BYTE, 1, 1), 0);
    EXPECT_EQ(add(poObject), STASIS_E_LOCK);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(po(poObject).poolPos, 0u);
    ASSERT_EQ(stasis::test::lockRegion(other.handle(), STASIS_POOL_APPEND_LOCK_BYTE, 1, 0), 0);
    EXPECT_EQ(add(poObject), 0);
}

TEST_F(AddTest, AddStobOnAnEmptyFile) {
    writeWholeFile(path, {});
    StpFsbufInit(user.fsbuf(), file.handle());
    const HostWord poObject = user.po(keyForSlot(80));
    EXPECT_EQ(_AddStob(user.database(), poObject), STASIS_E_FLUSH);
    EXPECT_EQ(StpFsbufFlush(user.fsbuf()), 0);
    EXPECT_TRUE(fileBytes().empty());
    EXPECT_EQ(po(poObject).poolPos, 0u);
}

// Every user appends at the end of the file as it stands, whatever its own Fsbuf buffered before.
TEST_F(AddTest, TwoUsersAppendOneAfterTheOther) {
    OpenFile otherFile(path);
    refhost::PoolHost other(host, classes, otherFile.handle(), 9);
    const HostWord first = user.po(keyForSlot(90, 1));
    const HostWord second = other.po(keyForSlot(90, 2));
    ASSERT_EQ(add(first), 0);
    other.setValue("xyz", 3);
    ASSERT_EQ(MuStAddPoq(other.descriptor(), second, other.database(), other.array(), 1), 0);
    EXPECT_GT(po(second).poolPos, po(first).poolPos);
    EXPECT_EQ(po(second).image.user, 9);
    const HostWord probe = user.po(keyForSlot(90, 2));
    ASSERT_EQ(search(probe, STASIS_POOL_FETCH | STASIS_POOL_ABSENT_IS_ERROR), 0);
    EXPECT_EQ(po(probe).poolPos, po(second).poolPos);
    // Both entries lie on one probe path: the second went to the slot after the first.
    EXPECT_EQ(slotOf(region(CalcRegionHash(&po(probe).image) % 2), nextSlot(90)), po(second).poolPos);
}

}  // namespace
}  // namespace stasis::test
