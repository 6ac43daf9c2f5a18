// The reference host's objects as the library reads them: the sizes and classes that the
// library's object-header reader finds in what the host allocated, reused and built into tables.
// The object header is no part of the public header, so these cases link the library's objects.

#include <gtest/gtest.h>

#include <cstring>

#include "host/host_object.h"
#include "refhost/table_builder.h"

namespace {

using namespace refhost;

TEST(RefHostHeap, AReleasedObjectsPlaceGoesToTheNextOfItsFootprintWithFreshContents) {
    RefHost host;
    const HostWord pointers = host.array(25);  // 100 body bytes, as a 100-byte string has
    const HostWord bytes = host.byteObject(100);
    // An object behind it, so that its place is not at the end of the heap (where the end would
    // move back over it).
    host.byteObject(8);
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

}  // namespace
