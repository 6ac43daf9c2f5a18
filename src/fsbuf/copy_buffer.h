// The 64 KiB heap buffer that a file copy or compare moves its chunks through. It is taken from
// the heap when the operation starts and given back when the guard goes out of scope, so every
// return path frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace stasis::fsbuf {

// Bytes moved per read and write, and the size of every copy buffer.
inline constexpr std::uint32_t kCopyChunkBytes = 65536;

class CopyBuffer {
public:
    CopyBuffer() : bytes_(static_cast<std::byte *>(platform::heapAllocate(kCopyChunkBytes))) {}
    ~CopyBuffer() { platform::heapFree(bytes_); }
    CopyBuffer(const CopyBuffer &) = delete;
    CopyBuffer &operator=(const CopyBuffer &) = delete;

    // False when the heap had no memory for the buffer.
    explicit operator bool() const { return bytes_ != nullptr; }
    std::byte *data() const { return bytes_; }

private:
    std::byte *bytes_;
};

}  // namespace stasis::fsbuf
