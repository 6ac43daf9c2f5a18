// `stasis compact IN OUT`: the library's compress, offline. IN is opened read-only and walked
// first (a damaged file is refused). The compacted copy is written into OUT.tmp beside OUT, only
// when the file system there has room for IN's live bytes (statvfs), with a progress bar when
// stderr is a terminal; it is flushed to the disk, walked and checked, and only then renamed over
// OUT. A compaction that fails or is killed leaves OUT as it was (at most an OUT.tmp beside it).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace stasis {
class Library;
}

namespace stasis::tool {

struct CompactOptions {
    bool progress = false;
    // Free bytes on the file system that holds `path` (statvfs by default; tests replace it).
    std::function<std::uint64_t(const std::string &path)> freeBytes;
    // Called with the path of the copy once it is written and on the disk, before it is checked
    // and renamed over OUT: the moment a kill would leave the most behind (tests stop there).
    std::function<void(const std::string &copy)> written;
};

// The free bytes of the file system that holds `path`'s folder; 0 when it cannot be measured.
std::uint64_t freeBytesOf(const std::string &path);

// The file the copy is written into before it replaces `out`.
std::string compactCopyPath(const std::string &out);

// 0 done and OUT checks out; 1 refused or failed (the reason printed to `err`, OUT untouched);
// 2 IN unreadable. `library` is the process's binding (one at a time).
int compactFile(stasis::Library &library, const std::string &in, const std::string &out, const CompactOptions &options, std::ostream &log,
                std::ostream &err);

}  // namespace stasis::tool
