/*
 * Makes seeded pseudo-random byte patterns, and reads or writes a whole file in binary mode, so a
 * test can store, compare or overwrite a file's exact content.
 */
#include "file_bytes.h"

#include <fstream>
#include <iterator>

namespace stasis::test {

Bytes pattern(std::uint32_t n, std::uint32_t seed) {
    Bytes bytes(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

Bytes readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an iterator already at its end, so the result is empty.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeWholeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace stasis::test
