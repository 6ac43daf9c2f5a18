// Blocks and host byte objects: what they refuse, and a memory-only record's blocks, which never
// leave its buffer.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, ObjectTransfersRefuseAnythingButAByteObject) {
    StasisFsbuf *fsbuf = bound(16);
    const HostWord notObjects[] = {refhost::tagged(12), host.array(4), host.nil()};
    for (HostWord operand : notObjects) {
        EXPECT_EQ(StpFsbufPutObject(fsbuf, operand), STASIS_E_BAD_ARGUMENT);
        EXPECT_EQ(StpFsbufGetObject(fsbuf, operand), STASIS_E_BAD_ARGUMENT);
        EXPECT_EQ(StpFsbufGetUniq(fsbuf, operand), STASIS_E_BAD_ARGUMENT);
    }
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 0u);
}

TEST_F(FsbufTest, MemoryOnlyBlocksStayInsideTheBuffer) {
    StasisFsbuf *fsbuf = memoryOnly(8);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "abcdef", 0, 6), 0);
    EXPECT_EQ(StpFsbufPutBytes(fsbuf, "xyz", 0, 3), STASIS_E_WRITE);
    // A count so large that cur + count wraps around 32 bits must not pass for one that fits.
    EXPECT_EQ(StpFsbufPutBytes(fsbuf, "xyz", 0, 0xFFFFFFFCu), STASIS_E_WRITE);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 6u);

    char out[8] = {};
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 2), 0);
    EXPECT_EQ(StpFsbufGetBytes(fsbuf, out, 0, 5), STASIS_E_READ);
    EXPECT_EQ(StpFsbufGetBytes(fsbuf, out, 0, 0xFFFFFFFFu), STASIS_E_READ);
    ASSERT_EQ(StpFsbufGetBytes(fsbuf, out, 0, 4), 0);
    EXPECT_EQ(std::string(out, 4), "cdef");
    EXPECT_EQ(bufferBytes(fsbuf, 6), "abcdef");
}

}  // namespace
}  // namespace stasis::fsbuf::test
