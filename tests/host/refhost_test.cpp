// The reference host itself: where its objects live, its poisoned gaps, where table building puts
// the pages, and the file head. The cases that read the host's objects with the library's own
// reader of object headers are in refhost_layout_test.cpp.

#include <gtest/gtest.h>

#include <cstring>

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
