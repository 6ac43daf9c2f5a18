// A Fzbuf that lost bytes when an allocation failed is refused as a value: the allocation failure
// is injected through the platform layer, and the loss read from the Fzbuf with the library's own
// check, so this case links the library's objects.

#include <gtest/gtest.h>

#include "freeze/lost_bytes.h"
#include "platform/platform.h"
#include "value_records.h"

namespace {

using namespace stasis::test::values;

TEST_F(ValueRecords, AFzbufThatLostBytesIsRefusedLikeAFailedWrite) {
    padFile(kStart);
    TableBuilder table = makeFileTable(16);
    StpFzbufReset(fzbufOf(table));
    stasis::platform::failAllocationsFrom(1);
    const Bytes big(400, 0xAB);  // more than the first chunk holds: a chunk is needed
    StpFzbufPutBytes(fzbufOf(table), big.data(), 0, static_cast<std::uint32_t>(big.size()));
    stasis::platform::failAllocationsFrom(0);
    ASSERT_TRUE(stasis::freeze::lostBytes(fzbufOf(table)));

    EXPECT_EQ(primitive(table, 271, tagged(1)), context);
    EXPECT_EQ(record().code, STASIS_E_WRITE);
    EXPECT_EQ(blockOf(table, 1).valPosNew, 0u);
    EXPECT_EQ(fileBytes(table).size(), kStart);
}

}  // namespace
