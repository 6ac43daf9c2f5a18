/*
 * Fixture helpers that drive tables through host primitives by number and read the target file
 * back; compress and targetBytes both go through the Fsbuf that makeTarget binds to the target
 * file.
 */
#include "compress_fixture.h"

#include <fstream>
#include <iterator>

namespace stasis::test {

void CompressTest::storeBytes(const refhost::TableBuilder &table, std::int32_t fi,
                              const std::vector<std::uint8_t> &content) {
    primitive(table, 268, refhost::tagged(fi), refhost::tagged(fi));
    fillFzbuf(table, content);
    // Cleared first, so the check after primitive 271 sees only this write's status, not one left
    // by an earlier call.
    record().code = 0;
    primitive(table, 271, refhost::tagged(fi));
    ASSERT_EQ(record().code, 0) << "writing the value of " << fi;
}

void CompressTest::writeImage(const refhost::TableBuilder &holder, std::int32_t fi,
                              const refhost::TableBuilder &nested) {
    StpFzbufReset(fzbufOf(nested));
    // The Fzbuf is reset so the image starts empty.
    ASSERT_EQ(refhost::untagged(primitive(nested, 272, refhost::tagged(-1))), 0);
    record().code = 0;
    primitive(holder, 271, refhost::tagged(fi));
    ASSERT_EQ(record().code, 0) << "writing the image held by " << fi;
}

std::int32_t CompressTest::compress(const refhost::TableBuilder &table, HostWord targetFsbuf) {
    const HostWord answer = primitive(table, 276, targetFsbuf);
    // An answer equal to the context object marks a failure whose status sits in the status
    // record; any other answer is a tagged status.
    return answer == context ? record().code : refhost::untagged(answer);
}

std::vector<std::uint8_t> CompressTest::targetBytes() {
    // Flushed first: bytes still in the Fsbuf's buffer would otherwise be missing from the stream
    // read.
    EXPECT_EQ(StpFsbufFlush(target()), 0);
    std::ifstream in(targetPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HostWord CompressTest::makeTarget(std::uint32_t capacity) {
    const HostWord object = host.fsbufObject(capacity);
    StpFsbufInit(refhost::recordOf<StasisFsbuf>(object), targetFile.handle());
    return object;
}

}  // namespace stasis::test
