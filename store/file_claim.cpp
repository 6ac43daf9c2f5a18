/*
 * Enforces one writer or any number of readers per file, identified by device and inode. take()
 * first checks an in-process registry of counts under its mutex, then takes the save lock byte:
 * through the library's "sl" command for a writer, or as a shared open-file-description lock for a
 * reader. It counts the user and records the descriptor only once the lock is held. release()
 * undoes both steps and erases the registry entry when no users remain. checkFree() reports a
 * holder without claiming anything.
 */
#include "file_claim.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stasis32v45.h"
#include "store_impl.h"

namespace stasis {

namespace {

// Claim counts for one file; forgetIfUnused() erases an entry once both are zero.
struct Users {
    int writers = 0;
    int readers = 0;
};

// The files this process has open through the API, with their writers and readers.
class Registry {
public:
    static Registry &instance() {
        static Registry registry;
        return registry;
    }
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    // operator[] inserts a zeroed entry, so checks use find() and only a claim that has already
    // succeeded increments through this.
    Users &users(const FileIdentity &id) { return files_[id]; }
    Users find(const FileIdentity &id) const {
        const auto it = files_.find(id);
        return it == files_.end() ? Users{} : it->second;
    }
    void forgetIfUnused(const FileIdentity &id) {
        const auto it = files_.find(id);
        if (it != files_.end() && it->second.writers == 0 && it->second.readers == 0) files_.erase(it);
    }

private:
    std::mutex mutex_;
    std::map<FileIdentity, Users> files_;
};

Status inUse(const std::string &path, const char *by) {
    return Status::error(Status::Code::inUse, path + " is in use by " + by);
}

// What another process holds on the save lock byte, as seen through `fd`: F_UNLCK (nothing),
// F_WRLCK (a writer, or a host saving) or F_RDLCK (readers).
short lockHeldElsewhere(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(STASIS_SAVE_LOCK_BYTE);
    probe.l_len = 1;
    // A failed query reads as nothing held; otherwise l_type is F_UNLCK when the probe's write
    // lock could be placed, or the type of the conflicting lock.
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return F_UNLCK;
    return probe.l_type;
}

Status inUseElsewhere(int fd, const std::string &path) {
    // The probe runs after the refusal, so a lock dropped in between reads as F_UNLCK and is
    // worded as another writer.
    return inUse(path, lockHeldElsewhere(fd) == F_RDLCK ? "readers (another process or another descriptor)"
                                                         : "another writer (another process or another descriptor)");
}

bool setReadLock(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(STASIS_SAVE_LOCK_BYTE);
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace

Status FileClaim::take(int fd, const std::string &path, Access access) {
    release();
    struct stat st {};
    if (fstat(fd, &st) != 0) return Status::error(Status::Code::io, "cannot measure " + path, 0, errno);
    const FileIdentity id{st.st_dev, st.st_ino};
    Registry &registry = Registry::instance();
    auto registryLock = registry.lock();
    const Users users = registry.find(id);
    // A writer already present refuses readers and writers alike; readers refuse only a writer.
    if (users.writers > 0) return inUse(path, "another writer in this process");
    if (access == Access::write && users.readers > 0) return inUse(path, "a read-only store in this process");
    if (access == Access::write) {
        const std::int32_t s = StpStasisMisc("sl", 0, 1, static_cast<HostWord>(fd), 0);
        if (s == STASIS_E_LOCK) return inUseElsewhere(fd, path);
        if (s != STASIS_OK) return Status::fromLibrary(s, "taking the save lock of " + path);
        // Counted only after the lock is held, so a failed take leaves the registry unchanged and
        // fd_ at -1 from the release above.
        ++registry.users(id).writers;
    } else {
        if (!setReadLock(fd, F_RDLCK)) {
            // EAGAIN or EACCES means a conflicting lock; any other errno is reported as an io
            // failure.
            if (errno == EAGAIN || errno == EACCES) return inUseElsewhere(fd, path);
            return Status::error(Status::Code::io, "cannot lock " + path + " for reading", 0, errno);
        }
        ++registry.users(id).readers;
    }
    fd_ = fd;
    access_ = access;
    identity_ = id;
    return Status::ok();
}

void FileClaim::release() {
    // With no claim held this returns at once, so release() may run twice, and from the
    // destructor.
    if (fd_ < 0) return;
    Registry &registry = Registry::instance();
    auto registryLock = registry.lock();
    Users &users = registry.users(identity_);
    if (access_ == Access::write) {
        // The status of giving up the save lock is not checked; the count drops regardless.
        StpStasisMisc("sl", 0, 0, static_cast<HostWord>(fd_), 0);
        --users.writers;
    } else {
        setReadLock(fd_, F_UNLCK);
        --users.readers;
    }
    registry.forgetIfUnused(identity_);
    fd_ = -1;
}

Status FileClaim::checkFree(const std::string &path) {
    const int fd = openHighDescriptor(path, O_RDONLY);
    // Any failure to open, not only a missing file, answers ok.
    if (fd < 0) return Status::ok();
    struct stat st {};
    Status result;
    if (fstat(fd, &st) == 0) {
        Registry &registry = Registry::instance();
        auto registryLock = registry.lock();
        const Users users = registry.find({st.st_dev, st.st_ino});
        if (users.writers > 0) result = inUse(path, "a writer in this process");
        else if (users.readers > 0) result = inUse(path, "a read-only store in this process");
        else if (lockHeldElsewhere(fd) != F_UNLCK) result = inUseElsewhere(fd, path);
    }
    ::close(fd);
    // A default Status is ok, so an fstat failure also answers ok.
    return result;
}

}  // namespace stasis
