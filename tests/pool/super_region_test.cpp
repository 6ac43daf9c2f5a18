// Reading the current super-region: the primary one, a relocated one, and every size and count of
// a damaged file refused with a status before it indexes memory. Through the shipped binary; the
// cases that count the library's live heap blocks or fail its allocations are in
// super_region_objects_test.cpp.
#include <cstring>

#include "super_region_fixture.h"

namespace stasis::test {
namespace {

using SuperRegionTest = SuperRegionReader;

TEST_F(SuperRegionTest, RelocatedSuperRegionIsCurrent) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 8, 8);
    Bytes block;
    ASSERT_EQ(read(block, 32 + 4 * 8), 0);
    EXPECT_EQ(wordAt(block, 4), 0u);
    EXPECT_EQ(wordAt(block, 12), 8u);
    EXPECT_EQ(wordAt(block, 16), 1u);
    EXPECT_EQ(wordAt(block, 32 + 4 * 7), 0x1000u + 7);
}

TEST_F(SuperRegionTest, RelocatedWordCountIsReadAsItsLow16Bits) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 0xABCD0008, 8);
    Bytes block;
    ASSERT_EQ(read(block, 32 + 4 * 8), 0);
    EXPECT_EQ(wordAt(block, 12), 8u);
}

TEST_F(SuperRegionTest, RelocatedRegionCountBeyondItsWordsIsRefused) {
    createPool({.listCapacity = 4, .regionCount = 4});
    relocate(8, 8, 9);
    Bytes block;
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
}

TEST_F(SuperRegionTest, FileTooShortForTheSuperRegion) {
    writeWholeFile(path, Bytes(522, 0));
    Bytes block;
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
    createPool({.listCapacity = 8, .regionCount = 1});
    Bytes bytes = fileBytes();
    bytes.resize(512 + 32 + 4 * 8 - 1);
    writeWholeFile(path, bytes);
    EXPECT_EQ(read(block, 0), STASIS_E_READ);
}

TEST_F(SuperRegionTest, NullArguments) {
    createPool();
    void *address = &address;
    EXPECT_EQ(_ReadSuperRegion(nullptr, &address), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(_ReadSuperRegion(user.fsbuf(), nullptr), STASIS_E_BAD_ARGUMENT);
}

}  // namespace
}  // namespace stasis::test
