// The reference host itself: where its objects live, its poisoned gaps, and table building.

#include <gtest/gtest.h>

#include <cstring>

#include "host/host_object.h"
#include "refhost/file_convention.h"
#include "refhost/table_builder.h"

namespace {

using namespace refhost;

TEST(RefHostHeap, ObjectsLieBelow4GiBAndDoNotOverlap) {
    RefHost host;
    HostWord a = host.byteObject(10);
    HostWord b = host.byteObject(10);
    EXPECT_LT(static_cast<std::uint64_t>(a), std::uint64_t{1} << 32);
    EXPECT_EQ(a % 4, 0u) << "object references have the low bit clear";
    EXPECT_GE(b, a + 10 + 8);
    EXPECT_TRUE(host.heap().contains(a));
}

TEST(RefHostHeap, AReleasedObjectsPlaceGoesToTheNextOfItsFootprintWithFreshContents) {
    RefHost host;
    const HostWord pointers = host.array(25);  // 100 body bytes, as a 100-byte string has
    const HostWord bytes = host.byteObject(100);
    std::memset(recordOf<std::uint8_t>(bytes), 0xEE, 100);
    host.heap().release(bytes);
    const std::size_t used = host.heap().bytesInUse();
    // Another footprint takes new room; the same footprint takes the released place, zeroed, with
    // its own header.
    const HostWord larger = host.byteObject(300);
    EXPECT_GT(host.heap().bytesInUse(), used);
    const HostWord again = host.byteObject(98);  // 106 bytes with its header: also 112 when aligned
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(stasis::host::objectSize(again), 98u);
    EXPECT_EQ(recordOf<std::uint8_t>(again)[0], 0);
    // A pointer object released is reused by a pointer object of its size.
    host.heap().release(pointers);
    EXPECT_EQ(host.array(25), pointers);
    EXPECT_EQ(objectSlot(pointers, 25), host.nil());
    EXPECT_NE(larger, bytes);
}

TEST(RefHostHeap, WellKnownTableHoldsTheArrayClassAtByte360) {
    RefHost host;
    HostWord entry = objectSlot(host.wellKnown(), kWellKnownArrayClassOffset / 4 + 1);
    EXPECT_EQ(objectSlot(entry, 2), host.arrayClass());
    EXPECT_EQ(stasis::host::classWord(host.array(1)), host.arrayClass());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(RefHostHeapDeathTest, ReadingPastAByteObjectIsCaught) {
    RefHost host;
    HostWord object = host.byteObject(13);
    host.byteObject(13);
    volatile char *bytes = recordOf<char>(object);
    EXPECT_DEATH((void)bytes[13], "AddressSanitizer");
}

TEST(RefHostHeapDeathTest, ReadingAReleasedObjectIsCaught) {
    RefHost host;
    HostWord object = host.byteObject(13);
    host.heap().release(object);
    volatile char *bytes = recordOf<char>(object);
    EXPECT_DEATH((void)bytes[0], "AddressSanitizer");
}
#endif

TEST(TableBuilding, PagesForBothSignsAndAGrowingDirectory) {
    RefHost host;
    HostWord status = host.statusRecord();
    TableBuilder table(host, 16, 24, {status, host.fsbufObject(64), host.fzbufObject(64)});
    EXPECT_EQ(table.stocWord(STASIS_STOC_STATUS), status);
    EXPECT_EQ(stasis::host::objectSize(table.stocWord(8)), 16u * 24) << "block page of page 0";
    EXPECT_EQ(stasis::host::objectSize(table.stocWord(10)), 16u) << "value page of page 0";
    EXPECT_NE(table.stocWord(9), host.nil()) << "negative page 0 exists for entry -1";

    HostWord firstStoc = table.stoc();
    HostWord header = table.header();
    table.setCounts(16 * 5, 16 * 2);
    EXPECT_NE(table.stoc(), firstStoc) << "the directory grew into a new Stoc";
    EXPECT_EQ(objectSlot(table.tableObject(), 2), table.stoc());
    EXPECT_EQ(table.stocWord(STASIS_STOC_HEADER), header);
    EXPECT_EQ(table.headerRecord().posCount, 80);
    EXPECT_EQ(table.headerRecord().negCount, 32);
    for (std::uint32_t page = 0; page <= 5; ++page) {
        EXPECT_NE(table.stocWord(8 + 4 * page), host.nil()) << page;
        EXPECT_NE(table.stocWord(8 + 4 * page + 2), host.nil()) << page;
    }
    // -(negCount+1) = -33 is magnitude 32, on negative page 2.
    for (std::uint32_t page = 0; page <= 2; ++page) EXPECT_NE(table.stocWord(8 + 4 * page + 1), host.nil()) << page;
    EXPECT_EQ(table.stocWord(8 + 4 * 3 + 1), host.nil());
    HostWord valuePage = table.stocWord(8 + 4 * 5 + 2);
    EXPECT_EQ(objectSlot(valuePage, 1), host.nil()) << "value slots start as nil";
    EXPECT_EQ(stasis::host::objectSize(valuePage), 16u);
}

// Block pages of a table's counts are allocated together, ahead of its value pages, so that a
// walk over the blocks streams through memory.
TEST(TableBuilding, BlockPagesLieTogether) {
    RefHost host;
    HostWord status = host.statusRecord();
    TableBuilder table(host, 16, 16, {status, host.fsbufObject(64), host.fzbufObject(64)});
    table.setCounts(16 * 6, 0);
    for (std::uint32_t page = 2; page <= 6; ++page) {
        const HostWord previous = table.stocWord(8 + 4 * (page - 1));
        const HostWord block = table.stocWord(8 + 4 * page);
        EXPECT_GT(block, previous) << page;
        EXPECT_LT(block - previous, 16u * 16 + 64) << "no value page in between, page " << page;
    }
}

TEST(FileConvention, HeadLayout) {
    FileHead head = makeFileHead(0x01020304);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&head);
    EXPECT_EQ(std::memcmp(bytes, "STDB", 4), 0);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[7], 4);
    EXPECT_EQ(rootRecordPos(head), 0x01020304u);
    head.recordedLength[0] = 0x78;
    head.recordedLength[3] = 0x12;
    EXPECT_EQ(recordedLength(head), 0x12000078u);
    for (std::size_t i = 8; i < sizeof head; ++i) {
        const bool lengthByte = i == 20 || i == 23;
        EXPECT_EQ(bytes[i], lengthByte ? bytes[i] : 0) << i;
    }
}

}  // namespace
