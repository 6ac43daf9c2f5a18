#include "compact.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "file_view.h"
#include "layout/file_head.h"
#include "refhost/database.h"
#include "stasis32v45/store.h"
#include "store_internals.h"
#include "report.h"
#include "stasis32v45.h"
#include "walker.h"
#include "wording.h"

namespace stasis::tool {

namespace {

void drawBar(std::uint64_t done, std::uint64_t total) {
    constexpr int kBarWidth = 40;
    const double share = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(share * kBarWidth);
    std::fprintf(stderr, "\r  [%.*s%*s] %3d %%", filled, "########################################",
                 kBarWidth - filled, "", static_cast<int>(share * 100));
    std::fflush(stderr);
}

// Draws the bar on stderr while it lives, from the size of the file being written: a small thread
// looks at it a few times a second. The compacted copy grows towards the live bytes of IN, which
// is all the bar needs, and the size is what the system tells anyone about the file.
class ProgressBar {
public:
    ProgressBar(const std::string &path, std::uint64_t total)
        : poller_([this, path, total](std::stop_token stop) {
              const auto draw = [&] {
                  struct stat st {};
                  drawBar(::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0, total);
              };
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  draw();
                  wake_.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
              }
              draw();
              std::fprintf(stderr, "\n");
          }) {}

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread poller_;  // last: stopped and joined before the members it uses go
};

// A descriptor closed when it goes. The library takes files by a handle that is never 0, so a
// descriptor below 3 is moved up first.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {
        if (fd_ >= 0 && fd_ < 3) {
            const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
            const int saved = errno;
            ::close(fd_);
            errno = saved;
            fd_ = moved;
        }
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and answers whether the system took it (a close can report a write that failed).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_ = -1;
};

// The copy being written: removed when it goes, unless it was renamed into place.
class PendingCopy {
public:
    explicit PendingCopy(std::string path) : path_(std::move(path)) {}
    ~PendingCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PendingCopy(const PendingCopy &) = delete;
    PendingCopy &operator=(const PendingCopy &) = delete;
    // Renames the copy over `target` and makes the rename durable; errno on failure.
    bool renameTo(const std::string &target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        const std::filesystem::path folder = std::filesystem::absolute(target).parent_path();
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return !dir || fsync(dir.get()) == 0;
    }

private:
    std::string path_;
};

// A private copy of the file open as `source`, in `folder`: unnamed, so that it goes when it is
// closed or the process dies. The library puts right an interrupted save as it opens a file,
// which writes; the copy takes those writes so that IN is never written.
UniqueFd scratchCopy(int source, std::uint64_t size, const std::string &folder, std::string &error) {
    UniqueFd copy(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!copy) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = (std::filesystem::path(folder) / ".stasis-compact-XXXXXX").string();
        copy = UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
        if (copy) ::unlink(pattern.c_str());
    }
    if (!copy) {
        error = "cannot make a working copy in " + openFailure(folder, errno, true);
        return {};
    }
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const ssize_t got = pread(source, buffer.data(), want, static_cast<off_t>(done));
        if (got <= 0 || pwrite(copy.get(), buffer.data(), static_cast<std::size_t>(got), static_cast<off_t>(done)) != got) {
            error = std::string("cannot make a working copy: ") + (got == 0 ? "the file got shorter" : std::strerror(errno));
            return {};
        }
        done += static_cast<std::uint64_t>(got);
    }
    return copy;
}

// Whether opening the file writes it: a save left after its first pass (0x57) is finished, and
// records that carry D from an interrupted first pass are put right.
bool needsRepair(const FileModel &m) {
    return m.saveState == stasis::layout::kSaveCommitting ||
           std::any_of(m.stobs.begin(), m.stobs.end(), [](const StobInfo &s) { return (s.flags & STASIS_STOB_D) != 0; });
}

bool sameFile(const struct stat &a, const std::string &path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::uint64_t freeBytesOf(const std::string &path) {
    std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::string compactCopyPath(const std::string &out) { return out + ".tmp"; }

int compactFile(stasis::Library &library, const std::string &in, const std::string &out, const CompactOptions &options, std::ostream &log,
                std::ostream &err) {
    MappedFile mapped;
    if (!mapped.open(in)) {
        err << "stasis compact: " << mapped.error() << "\n";
        return 2;
    }
    const FileModel before = walkFile(mapped.bytes());
    if (!before.isDatabase) {
        err << "stasis compact: " << in << ": " << before.problems.front().what << "\n";
        return 2;
    }
    if (!before.problems.empty()) {
        err << "stasis compact: " << in << " is damaged (" << counted(before.problems.size(), "problem")
            << "; run `stasis check " << in << "`): not compacted\n";
        return 1;
    }
    if (before.rootRecordPos == 0) {
        err << "stasis compact: " << in << " holds no tables (a pool file): nothing to compact\n";
        return 1;
    }
    // IN is read through a descriptor of its own, read-only: a read-only file compacts, and IN is
    // never written.
    UniqueFd source(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat inStat {};
    if (!source || fstat(source.get(), &inStat) != 0) {
        err << "stasis compact: cannot open " << openFailure(in, errno) << "\n";
        return 2;
    }
    const std::string copyPath = compactCopyPath(out);
    if (struct stat outStat {}; ::stat(out.c_str(), &outStat) == 0 && !S_ISREG(outStat.st_mode)) {
        err << "stasis compact: " << out << (S_ISDIR(outStat.st_mode) ? " is a folder" : " is not a regular file")
            << ": OUT names the file to write, nothing written\n";
        return 1;
    }
    if (sameFile(inStat, out)) {
        err << "stasis compact: OUT must be another file than IN\n";
        return 1;
    }
    if (sameFile(inStat, copyPath)) {
        err << "stasis compact: " << copyPath << ", where the copy is written before it replaces OUT, is IN: "
            << "choose another OUT\n";
        return 1;
    }

    UniqueFd target(::open(copyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!target) {
        err << "stasis compact: cannot create " << openFailure(copyPath, errno, true) << ": nothing written\n";
        return 1;
    }
    PendingCopy pending(copyPath);
    const bool repair = needsRepair(before);
    const std::uint64_t need = before.liveBytes() + (repair ? before.fileSize : 0);
    const std::uint64_t room = (options.freeBytes ? options.freeBytes : freeBytesOf)(out);
    if (room < need) {
        err << "stasis compact: the file system of " << out << " has " << sizeText(room) << " free, but the compacted "
            << "copy needs about " << sizeText(need) << ": refused, nothing written\n";
        return 1;
    }
    log << "compacting " << in << " (" << sizeText(before.fileSize) << ", about " << sizeText(before.liveBytes())
        << " live) into " << out << "\n";

    UniqueFd working;
    if (repair) {
        std::string why;
        working = scratchCopy(source.get(), before.fileSize, std::filesystem::absolute(out).parent_path().string(), why);
        if (!working) {
            err << "stasis compact: " << why << "\n";
            return 1;
        }
        log << "  " << in << " was left in a save: it is finished in a working copy, IN stays as it is\n";
    }
    stasis::CompressReport report;
    report.bytesBefore = before.fileSize;
    {
        refhost::Database database(stasis::Internals::host(library), static_cast<std::uint32_t>(repair ? working.get() : source.get()));
        const auto fail = [&](std::int32_t code, const std::string &doing) {
            err << "stasis compact: " << stasis::Status::fromLibrary(code, doing).message() << "\n";
            return 1;
        };
        if (const std::int32_t read = database.load(); read < 0) return fail(read, "reading the tables of " + in);
        const std::int32_t compacted = [&] {
            if (!options.progress) return database.compress(static_cast<std::uint32_t>(target.get()));
            ProgressBar bar(copyPath, before.liveBytes());
            return database.compress(static_cast<std::uint32_t>(target.get()));
        }();
        if (compacted < 0) return fail(compacted, "compacting " + in + " into " + copyPath);
        std::copy(std::begin(database.status().blockCounts), std::end(database.status().blockCounts), report.blockCounts);
        // The database works on the copy now. Its head carries IN's recorded length: record its own.
        if (std::int32_t s = StpFsbufMisc(database.fsbuf(), STASIS_FSBUF_CMD_RECORD_LENGTH, 0); s < 0)
            return fail(s, "recording the length of " + copyPath);
        if (std::int32_t s = StpFsbufFlush(database.fsbuf()); s < 0) return fail(s, "writing " + copyPath);
    }
    if (fsync(target.get()) != 0 || !target.close()) {
        err << "stasis compact: cannot write " << openFailure(copyPath, errno) << "\n";
        return 1;
    }
    if (options.written) options.written(copyPath);

    MappedFile copy;
    if (!copy.open(copyPath)) {
        err << "stasis compact: " << copy.error() << "\n";
        return 1;
    }
    const FileModel after = walkFile(copy.bytes());
    report.bytesAfter = after.fileSize;
    if (!after.problems.empty()) {
        printCheck(err, after, copyPath);
        err << "stasis compact: the compacted copy does not check out: " << out << " left as it was\n";
        return 1;
    }
    if (!pending.renameTo(out)) {
        err << "stasis compact: cannot rename " << copyPath << " to " << openFailure(out, errno, true) << "\n";
        return 1;
    }
    log << "  " << grouped(report.bytesBefore) << " -> " << sizeText(report.bytesAfter) << " ("
        << (report.bytesBefore == 0 ? 0 : 100 - 100 * report.bytesAfter / report.bytesBefore) << " % smaller)\n";
    log << "  value records copied by data length: " << grouped(report.blockCounts[0]) << " up to 256 bytes, "
        << grouped(report.blockCounts[1]) << " up to 512, " << grouped(report.blockCounts[2]) << " up to 1024, "
        << grouped(report.blockCounts[3]) << " longer\n";
    printCheck(log, after, out);
    return 0;
}

}  // namespace stasis::tool
