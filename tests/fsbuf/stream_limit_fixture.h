// A test file made as long as the end of the 32-bit stream positions without writing its bytes:
// the files are sparse, only their last bytes take room on the disk.
#pragma once

#include <cstdint>

#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {

inline constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;

class StreamLimit : public FsbufTest {
protected:
    // Makes the test file `size` bytes long without writing them. False where the file system
    // cannot hold a file that large.
    bool sparseFile(std::uint64_t size) {
        return stasis::test::resizeFile(file.handle(), size);
    }
    std::uint64_t sizeOnDisk() const {
        return static_cast<std::uint64_t>(stasis::test::fileSize(file.handle()));
    }
};

}  // namespace stasis::fsbuf::test
