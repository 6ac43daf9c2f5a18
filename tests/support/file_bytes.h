// Byte vectors in tests: recognisable patterns to store, and whole files to compare a database
// file against, damage or restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stasis::test {

using Bytes = std::vector<std::uint8_t>;

// `n` bytes of a recognisable pattern that differs for every seed.
Bytes pattern(std::uint32_t n, std::uint32_t seed = 1);

// The whole content of the file at `path` (empty when it cannot be read).
Bytes readWholeFile(const std::string &path);
// Replaces the content of the file at `path` with `bytes`.
void writeWholeFile(const std::string &path, const Bytes &bytes);

}  // namespace stasis::test
