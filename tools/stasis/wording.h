// Numbers and words as the tool's reports print them for people: counts with the noun in the
// right number ("1 problem", "2 problems"), sizes with thousands separators and a binary unit
// ("466,465 bytes (455.5 KiB)"), and why a file could not be opened in the words of its real
// cause (no such folder, permission denied).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stasis::tool {

// "1 record", "3 records"; `plural` when the noun does not just take an s.
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural = {});

// "1,234,567" for 1234567.
std::string grouped(std::uint64_t n);

// "1 byte", "512 bytes", "466,465 bytes (455.5 KiB)", "3,145,728 bytes (3.0 MiB)".
std::string sizeText(std::uint64_t n);

// Why `path` could not be opened (or created), from the errno the system answered: the folder
// that is missing, "permission denied", and so on. `creating` names the folder for ENOENT.
std::string openFailure(const std::string &path, int error, bool creating = false);

}  // namespace stasis::tool
