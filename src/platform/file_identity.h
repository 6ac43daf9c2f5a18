// Which file a handle is open on, as the system names it. Two handles of one file (the file
// opened twice, or through a hard link) have different numbers and one identity: a guard that
// must not write the file it reads compares identities, not handle numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace stasis::platform {

struct FileIdentity {
    std::uint64_t volume;  // the device (st_dev); on Windows the volume serial number
    std::uint64_t file;    // the inode (st_ino); on Windows the file index

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The identity of the file open on `h`, or nothing when the system cannot tell (a handle that
// names no open file). Implemented by each backend.
std::optional<FileIdentity> fileIdentity(FileHandle h);

// Whether `a` and `b` are open on one file: the same handle, or two handles whose files have one
// identity. Handles whose identity the system cannot tell count as different files.
bool sameFile(FileHandle a, FileHandle b);

}  // namespace stasis::platform
