// `stasis compact IN OUT`: the library's compress, offline. IN is walked first (a damaged file is
// refused), the file system of OUT must have room for IN's live bytes (statvfs), the compaction
// runs through refhost::Store::compressTo with a progress bar when stderr is a terminal, and OUT
// is walked and checked afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace refhost {
class Library;
}

namespace stasis::tool {

struct CompactOptions {
    bool progress = false;
    // Free bytes on the file system that holds `path` (statvfs by default; tests replace it).
    std::function<std::uint64_t(const std::string &path)> freeBytes;
};

std::uint64_t freeBytesOf(const std::string &path);

// 0 done and OUT checks out; 1 refused or failed (the reason printed to `err`); 2 IN unreadable.
// `library` is the process's binding (one at a time).
int compactFile(refhost::Library &library, const std::string &in, const std::string &out, const CompactOptions &options, std::ostream &log,
                std::ostream &err);

}  // namespace stasis::tool
