// stasis::Store::compressTo: the committed state, compacted, into a new file that replaces the
// target only once it is whole. The copy is written to a temporary file beside the target, put on
// the disk (the file, then the folder after the rename), and renamed into place: until the
// rename the target is as it was, and after it the target is the whole copy. The store's own file
// is never a target, under any name: the copy would be written over the records it is read from.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stasis32v45.h"
#include "store_impl.h"

namespace stasis {

namespace {

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string folderOf(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Whether the copy may go to `target`: not the file of `sourceFd`, not an existing file unless
// `overwrite`, and not a file another store has open.
Status checkTarget(int sourceFd, const std::string &sourcePath, const std::string &target, bool overwrite) {
    struct stat source {};
    if (fstat(sourceFd, &source) != 0) return Status::error(Status::Code::io, "cannot measure " + sourcePath, 0, errno);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) {
        if (errno == ENOENT) return Status::ok();
        return Status::error(Status::Code::io, "cannot compress into " + target, 0, errno);
    }
    if (sameFile(source, existing))
        return Status::error(Status::Code::badArgument,
                             "cannot compress " + sourcePath + " into " + target + ": it is the store's own file");
    if (!S_ISREG(existing.st_mode))
        return Status::error(Status::Code::badArgument, "cannot compress into " + target + ": not a regular file");
    if (!overwrite)
        return Status::error(Status::Code::io, "cannot compress into " + target + ": it exists (pass overwrite to replace it)",
                             0, EEXIST);
    return FileClaim::checkFree(target);
}

// A temporary file beside `target`, with a descriptor of 3 or higher: "" and -1 when it cannot
// be made (errno says why).
std::pair<std::string, int> makeTemporaryBeside(const std::string &target) {
    // A hidden name of the target's own: ".app.db.compress-XXXXXX".
    std::string hidden = std::filesystem::path(target).filename().string();
    hidden.insert(0, 1, '.');
    hidden.append(".compress-XXXXXX");
    std::string name = (std::filesystem::path(folderOf(target)) / hidden).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {"", -1};
    if (fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(fd);
        if (moved < 0) {
            ::unlink(name.c_str());
            errno = saved;
            return {"", -1};
        }
        fd = moved;
    }
    return {name, fd};
}

// Puts the folder's entries (the rename) on the disk.
bool flushFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

}  // namespace

Result<Store> Store::Impl::compressTo(const std::string &targetPath, CompressReport *report, bool overwrite) {
    if (Status s = checkOpen(); !s) return s;
    if (uncommitted)
        return Status::error(Status::Code::uncommitted,
                             "compress copies committed values only: commit " + path + " first");
    if (Status s = checkTarget(fd, path, targetPath, overwrite); !s) return s;
    // Named apart, not as a structured binding: the lambda below captures the name.
    const std::pair<std::string, int> made = makeTemporaryBeside(targetPath);
    const std::string &temporary = made.first;
    const int temporaryFd = made.second;
    if (temporaryFd < 0)
        return Status::error(Status::Code::io, "cannot create a temporary file beside " + targetPath, 0, errno);
    auto target = std::make_unique<Impl>(*library, targetPath);
    target->fd = temporaryFd;
    // From here on a failure closes the copy and removes it: the target was not touched.
    const auto giveUp = [&](Status s) {
        target->release();
        ::unlink(temporary.c_str());
        return s;
    };
    if (Status s = target->claim.take(temporaryFd, temporary, FileClaim::Access::write); !s) return giveUp(s);

    const std::uint64_t before = fileBytes();
    // Removed entries at the end of the table are left out of the copy (the source is read again
    // from its file afterwards, or its count put back).
    const Key entries = size();
    database->data().setCounts(static_cast<std::int32_t>(lastKeptKey()), 0);
    const std::int32_t compressed = database->compress(static_cast<std::uint32_t>(target->fd));
    // After a failure the database is still bound to the source and describes it.
    if (compressed < 0) {
        database->data().setCounts(static_cast<std::int32_t>(entries), 0);
        return giveUp(Status::fromLibrary(compressed, "compressing " + path + " into " + targetPath));
    }
    CompressReport counts;
    std::copy(std::begin(database->status().blockCounts), std::end(database->status().blockCounts),
              counts.blockCounts);
    // The tables now describe the copy: the source is read again from its own file, and the copy
    // is opened as a database of its own.
    database.reset();
    if (Status s = load(); !s) return giveUp(s);
    if (Status s = target->load(); !s) return giveUp(s);
    // The compacted head carries the source's recorded length: record the copy's own.
    if (std::int32_t s = StpFsbufMisc(target->database->fsbuf(), STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
        return giveUp(Status::fromLibrary(s, "recording the length of " + targetPath));
    if (std::int32_t s = StpFsbufFlush(target->database->fsbuf()); s < 0)
        return giveUp(Status::fromLibrary(s, "writing back " + targetPath));
    if (::fsync(target->fd) != 0)
        return giveUp(Status::error(Status::Code::io, "cannot put " + temporary + " on the disk", 0, errno));
    if (::rename(temporary.c_str(), targetPath.c_str()) != 0)
        return giveUp(Status::error(Status::Code::io, "cannot rename " + temporary + " to " + targetPath, 0, errno));
    if (!flushFolder(folderOf(targetPath))) {
        const int saved = errno;
        target->release();
        return Status::error(Status::Code::io, "cannot put the folder of " + targetPath + " on the disk", 0, saved);
    }
    counts.bytesBefore = before;
    counts.bytesAfter = target->fileBytes();
    if (report != nullptr) *report = counts;
    return Store(std::move(target));
}

}  // namespace stasis
