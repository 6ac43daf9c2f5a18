// Whole files as byte vectors: what tests compare a database file against, and how they damage
// or restore one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stasis::test {

using Bytes = std::vector<std::uint8_t>;

// The whole content of the file at `path` (empty when it cannot be read).
Bytes readWholeFile(const std::string &path);
// Replaces the content of the file at `path` with `bytes`.
void writeWholeFile(const std::string &path, const Bytes &bytes);

}  // namespace stasis::test
