// Reading host objects as the host lays them out: both size forms, the extra-byte rule, slots.

#include <gtest/gtest.h>

#include "host/host_object.h"
#include "refhost/ref_host.h"

namespace {

using namespace stasis::host;

TEST(HostObject, TaggedIntegersRoundTripAcrossTheWholeRange) {
    // The values include both ends of the range -(2^30) to 2^30-1; the checks after the loop show
    // that a tagged word has its low bit set, since -1 becomes all ones and 0x1000, with that bit
    // clear, is not a small integer.
    for (std::int32_t n : {0, 1, -1, 42, -42, (1 << 30) - 1, -(1 << 30)}) {
        EXPECT_TRUE(isSmallInteger(tag(n)));
        EXPECT_EQ(untag(tag(n)), n);
    }
    EXPECT_EQ(tag(-1), 0xFFFFFFFFu);
    EXPECT_FALSE(isSmallInteger(0x1000u));
}

TEST(HostObject, SizesOfByteObjectsInBothFormsWithAndWithoutTheExtraByte) {
    refhost::RefHost host;
    struct Case {
        std::uint32_t bytes;
        bool extra;
        bool forceLong;
    };
    // The counts around 255 and 256, with and without the extra byte, test the edge between the
    // two size forms; forceLong puts even 7 bytes in the long form, which must read back the same.
    const Case cases[] = {{0, false, false},   {1, false, false},   {255, false, false},
                          {254, true, false},  {255, true, false},  {256, false, false},
                          {7, false, true},    {7, true, true},     {70000, true, false}};
    for (const Case &c : cases) {
        HostWord object = host.byteObject(c.bytes, c.extra, c.forceLong);
        EXPECT_TRUE(isByteObject(object));
        EXPECT_EQ(objectSize(object), c.bytes) << c.bytes << " extra=" << c.extra << " long=" << c.forceLong;
        EXPECT_EQ(bytesOf(object).size(), c.bytes);
        EXPECT_EQ(classWord(object), host.byteArrayClass());
    }
}

TEST(HostObject, PointerObjectsCountSlotsAndReadThemFromOne) {
    refhost::RefHost host;
    // Zero and 300 slots cover an empty object and one past 255.
    for (std::uint32_t slots : {0u, 2u, 300u}) {
        HostWord object = host.array(slots);
        EXPECT_FALSE(isByteObject(object));
        EXPECT_EQ(objectSize(object), slots);
        EXPECT_EQ(classWord(object), host.arrayClass());
    }
    // Slots count from 1, so slot 3 is the last of three, and a slot never set reads as the host's
    // nil.
    HostWord object = host.array(3);
    setSlot(object, 3, tag(9));
    EXPECT_EQ(slot(object, 1), host.nil());
    EXPECT_EQ(slot(object, 3), tag(9));
    // The library's setter and the reference host's reader must agree on where slot 3 lies.
    EXPECT_EQ(refhost::objectSlot(object, 3), tag(9));
}

}  // namespace
