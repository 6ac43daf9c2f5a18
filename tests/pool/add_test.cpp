// Adding objects: the pool record and the value record appended under the append lock, the size
// class of the value by its rounded length, the index entry, and what a failure leaves behind.
#include <cstring>

#include "host/size_classes.h"
#include "fault_injection.h"
#include "pool_fixture.h"
#include "refhost/file_convention.h"
#include "lock_bytes.h"

namespace stasis::test {
namespace {

class AddTest : public PoolTest {
protected:
    AddTest() { createPool({.listCapacity = 8, .regionCount = 2}); }

    static Bytes valueOf(std::uint32_t n) {
        Bytes bytes(n);
        for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return bytes;
    }
    static std::uint8_t classFor(std::uint32_t bytes) {
        constexpr auto bounds = refhost::standardSizeClasses();
        std::uint8_t c = 0;
        while (bounds[c] < bytes) ++c;
        return c;
    }
};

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

TEST_F(AddTest, RefusedBeforeAnythingIsWritten) {
    const Bytes before = fileBytes();
    const HostWord poObject = user.po(keyForSlot(50));
    struct Case {
        const char *what;
        HostWord po;
        HostWord database;
        std::uint32_t align;
        std::int32_t status;
    };
    const Case cases[] = {
        {"align 0", poObject, user.database(), 0, STASIS_E_BAD_ARGUMENT},
        {"align not a power of two", poObject, user.database(), 6, STASIS_E_BAD_ARGUMENT},
        {"po too small", host.classedByteObject(classes.po, 20), user.database(), 1, STASIS_E_BAD_ARGUMENT},
        {"po a small integer", refhost::tagged(4), user.database(), 1, STASIS_E_BAD_ARGUMENT},
        {"database without records", poObject, host.pointerObject(classes.database, 12), 1, STASIS_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MuStAddPoq(user.descriptor(), c.po, c.database, user.array(), c.align), c.status);
    }
    // No size class holds the value: its filler would have a negative length.
    host::resetSizeClasses();
    EXPECT_EQ(add(poObject), STASIS_E_WRITE);
    refhost::installStandardSizeClasses();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(po(poObject).poolPos, 0u);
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

// A failed append leaves its bytes as dead space at the end of the file, no index entry, and the
// append lock free.
TEST_F(AddTest, FailedFlushLeavesNoIndexEntryAndFreesTheLock) {
    const HostWord poObject = user.po(keyForSlot(70));
    {
        FaultInjector faults;
        faults.failCall(FileCall::flush, 1, 5);
        EXPECT_EQ(add(poObject), STASIS_E_WRITE);
    }
    EXPECT_EQ(po(poObject).poState, 0);
    EXPECT_EQ(StasisLoadLE32(po(poObject).image.valuePos), 0u);
    EXPECT_EQ(search(user.po(keyForSlot(70)), STASIS_POOL_ABSENT_IS_ERROR), STASIS_E_REGION_FULL);
    OpenFile other(path);
    EXPECT_EQ(stasis::test::lockRegion(other.handle(), STASIS_POOL_APPEND_LOCK_BYTE, 1, 1), 0);
    EXPECT_EQ(stasis::test::lockRegion(other.handle(), STASIS_POOL_APPEND_LOCK_BYTE, 1, 0), 0);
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
