// Primitive 271 refused because another handle holds the append lock of a shared database, then
// repeated alone: the value it wrote is what the next commit makes current. Through the shipped
// binary; the other causes a write can meet are injected into the library's objects
// (failed_store_objects_test.cpp).

#include <gtest/gtest.h>

#include "failed_store_fixture.h"
#include "lock_bytes.h"
#include "refhost/database.h"

namespace {

using refhost::Database;
using stasis::test::FailedStore;
using stasis::test::lockRegion;
using stasis::test::OpenFile;

// Primitive 271 repeated alone after a refusal, without a new store: the written value is what
// the next commit makes current.
TEST_F(FailedStore, AWriteRepeatedAloneAfterARefusedLockIsCommitted) {
    OpenFile file(path);
    Database db(host, file.handle(), STASIS_MODE_M, 64, 24, kFsbufCapacity);
    ASSERT_EQ(db.create(), 0);
    db.reserve(1);
    ASSERT_EQ(db.store(1, refhost::tagged(10)), 0);
    ASSERT_EQ(db.commit(), 0);

    {
        OpenFile other(path);
        ASSERT_EQ(lockRegion(other.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), STASIS_OK);
        EXPECT_EQ(db.store(1, refhost::tagged(11)), STASIS_E_LOCK);
        ASSERT_EQ(lockRegion(other.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0), STASIS_OK);
    }
    // The Fzbuf still holds the frozen value: the host writes it again.
    EXPECT_EQ(db.call(db.data(), STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI, refhost::tagged(1)), host.falseObject());
    ASSERT_EQ(db.commit(), 0);

    OpenFile reading(path);
    Database loaded(host, reading.handle(), STASIS_MODE_M, 64, 24, kFsbufCapacity);
    ASSERT_EQ(loaded.load(), 1);
    EXPECT_EQ(loaded.value(1), refhost::tagged(11));
}

}  // namespace
