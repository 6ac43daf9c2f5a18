/*
 * Formats numbers and open errors for people: grouped adds thousands separators, counted pairs
 * that grouped count with a singular or plural noun, sizeText builds on counted and adds a binary
 * unit, and openFailure turns an errno into a message naming its cause.
 */
#include "wording.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace stasis::tool {

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    std::string text = grouped(n) + " ";
    // Only exactly one takes the singular, so zero reads "0 bytes".
    if (n == 1) text += singular;
    else if (!plural.empty()) text += plural;
    else text.append(singular).append("s");
    return text;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Commas go in from the right, so indices to the left stay valid: "1234567" gets one at 4
    // ("1234,567"), then at 1 ("1,234,567").
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string sizeText(std::uint64_t n) {
    std::string text = counted(n, "byte");
    char unit[32] = "";
    // The largest unit the value reaches is chosen; below 1024 the unit stays empty and no suffix
    // is added.
    if (n >= (std::uint64_t{1} << 30))
        std::snprintf(unit, sizeof unit, " (%.1f GiB)", static_cast<double>(n) / 1073741824.0);
    else if (n >= (1u << 20))
        std::snprintf(unit, sizeof unit, " (%.1f MiB)", static_cast<double>(n) / 1048576.0);
    else if (n >= 1024)
        std::snprintf(unit, sizeof unit, " (%.1f KiB)", static_cast<double>(n) / 1024.0);
    return text + unit;
}

std::string openFailure(const std::string &path, int error, bool creating) {
    switch (error) {
    case ENOENT: {
        // The system says "No such file or directory" for both: name the one that is missing.
        const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
        std::error_code ec;
        // A folder that cannot be checked (ec set) counts as missing too.
        if (!std::filesystem::is_directory(folder, ec))
            return path + ": no such folder " + folder.string();
        return path + (creating ? ": cannot be created" : ": no such file");
    }
    case ENOTDIR: return path + ": a part of the path is a file, not a folder";
    case EACCES:
    case EPERM: return path + ": permission denied";
    case EISDIR: return path + " is a folder, not a file";
    case EROFS: return path + ": the file system is read-only";
    case ENOSPC: return path + ": no space left on the device";
    case ELOOP: return path + " is a symbolic link (or a loop of them)";
    default: return path + ": " + std::strerror(error);
    }
}

}  // namespace stasis::tool
