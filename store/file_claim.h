// A Store's claim on its file, held from open to close: one writer, or any number of readers,
// never both. Between processes the claim is the library's save lock byte (README "Lock bytes"):
// a writer holds it through control command "sl" on its handle, so that its own saves run under
// the hold and any other host that saves or opens the file shared waits for it; a reader holds a
// shared (read) lock of the same byte, which "sl" of any other handle is refused while it stands.
// Inside one process the claim is also entered in a registry of the files open through the API,
// by device and inode. The library takes its lock bytes as open-file-description locks on Linux,
// which do conflict between two descriptors of one process, but classic POSIX record locks never
// do: the registry keeps the rule whatever the locks underneath, and says in the status whether
// the holder is this process. By identity, not by name: a hard link or another path to a held
// file is the same file.
#pragma once

#include <string>

#include <sys/types.h>

#include "stasis32v45/store.h"

namespace stasis {

// A file by identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity &) const = default;
};

class FileClaim {
public:
    enum class Access { write, read };

    FileClaim() = default;
    FileClaim(const FileClaim &) = delete;
    FileClaim &operator=(const FileClaim &) = delete;
    ~FileClaim() { release(); }

    // Claims the file open on `fd` (named `path` in messages) for `access`: ok, or inUse saying
    // who holds it (another writer or readers, in this process or another). Releases a claim
    // held before.
    Status take(int fd, const std::string &path, Access access);
    // Ends the claim (before the descriptor is closed); nothing when none is held.
    void release();
    bool held() const { return fd_ >= 0; }

    // Whether any store of this process, or any process through the save lock byte, holds the
    // file at `path` now: ok, inUse, or ok when the file does not exist.
    static Status checkFree(const std::string &path);

private:
    int fd_ = -1;
    Access access_ = Access::read;
    FileIdentity identity_;
};

}  // namespace stasis
