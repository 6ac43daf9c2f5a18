// A source database written through the freeze primitives and the save, and a second file that
// primitive 276 compacts it into; the target's bytes read as another reader sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "save_fixture.h"

namespace stasis::test {

class CompressTest : public SaveTest {
protected:
    // Stores a small integer at `fi` (268) and writes `content` as its value record (271).
    void storeBytes(const refhost::TableBuilder &table, std::int32_t fi, const std::vector<std::uint8_t> &content);
    // Writes the image of `nested` as the value of `holder`'s entry `fi`, as a commit does.
    void writeImage(const refhost::TableBuilder &holder, std::int32_t fi, const refhost::TableBuilder &nested);

    // Primitive 276 on `table` with the target Fsbuf object: the untagged answer, or the status
    // code when the primitive failed.
    std::int32_t compress(const refhost::TableBuilder &table, HostWord target);
    std::int32_t compress(const refhost::TableBuilder &table) { return compress(table, targetObject); }

    // The target's bytes, after its Fsbuf has written its buffer back.
    std::vector<std::uint8_t> targetBytes();
    StasisFsbuf *target() { return refhost::recordOf<StasisFsbuf>(targetObject); }

    std::string targetPath = dir.file("compact");
    OpenFile targetFile{targetPath};
    HostWord targetObject = makeTarget(4096);

    // A target Fsbuf over the target file with `capacity` buffer bytes.
    HostWord makeTarget(std::uint32_t capacity);
};

// Whether a record of `size` bytes at `position` lies within one 512-byte sector.
inline bool withinOneSector(std::uint32_t position, std::uint32_t size) {
    return position / 512 == (position + size - 1) / 512;
}

}  // namespace stasis::test
