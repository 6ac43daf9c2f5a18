// Adding objects where the failure comes from inside the library: no size class in force (the
// module's classes reset, which no export does) and a failed flush (the fault injector). These
// need the library's objects.
#include "add_fixture.h"
#include "fault_injection.h"
#include "host/size_classes.h"
#include "lock_bytes.h"

namespace stasis::test {
namespace {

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

}  // namespace
}  // namespace stasis::test
