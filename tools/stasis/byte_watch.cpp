#include "byte_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace stasis::tool {

namespace {

// The signal handler's view of the one watch. The handler only reads the byte and stores into
// fixed storage: nothing it does may allocate or lock.
constexpr int kMaxChanges = 64;

struct Watched {
    int file = -1;
    int folder = -1;
    off_t offset = 0;
    int signal = 0;
    int initial = -1;
    volatile std::sig_atomic_t writes = 0;
    volatile std::sig_atomic_t last = -1;
    volatile std::sig_atomic_t changeCount = 0;
    ByteWatch::Change changes[kMaxChanges] = {};
    struct sigaction previous {};
};

Watched watched;

int readByte() {
    std::uint8_t b = 0;
    return ::pread(watched.file, &b, 1, watched.offset) == 1 ? int{b} : -1;
}

void onWrite(int, siginfo_t *, void *) {
    const int savedErrno = errno;
    const int write = watched.writes + 1;
    watched.writes = write;
    const int now = readByte();
    if (now != watched.last) {
        if (watched.changeCount < kMaxChanges) watched.changes[watched.changeCount] = {write, now};
        watched.changeCount = watched.changeCount + 1;
        watched.last = now;
    }
    errno = savedErrno;
}

std::string failure(const std::string &doing) { return doing + ": " + std::strerror(errno); }

}  // namespace

ByteWatch::ByteWatch(const std::string &path, std::uint64_t offset) {
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    watched.writes = 0;
    watched.changeCount = 0;
    watched.offset = static_cast<off_t>(offset);
    watched.signal = SIGRTMIN + 1;
    watched.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (watched.folder < 0) {
        error_ = failure("cannot open the folder " + folder);
        return;
    }
    watched.file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (watched.file < 0) {
        error_ = failure("cannot open " + path);
        ::close(watched.folder);
        return;
    }
    watched.initial = readByte();
    watched.last = watched.initial;

    struct sigaction action {};
    action.sa_sigaction = onWrite;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(watched.signal, &action, &watched.previous);
    // A real-time signal carries every write on its own (ordinary signals would merge).
    if (::fcntl(watched.folder, F_SETSIG, watched.signal) != 0 ||
        ::fcntl(watched.folder, F_NOTIFY, DN_MODIFY | DN_MULTISHOT) != 0) {
        error_ = failure("cannot watch the writes to files of " + folder);
        ::sigaction(watched.signal, &watched.previous, nullptr);
        ::close(watched.file);
        ::close(watched.folder);
        return;
    }
    started_ = true;
}

ByteWatch::~ByteWatch() {
    if (!started_) return;
    ::fcntl(watched.folder, F_NOTIFY, 0);
    // A signal still queued must not meet the previous action (a real-time signal's default ends
    // the process): it is taken while blocked, and only then is the action put back.
    sigset_t mask, before;
    sigemptyset(&mask);
    sigaddset(&mask, watched.signal);
    ::pthread_sigmask(SIG_BLOCK, &mask, &before);
    const timespec now{};
    while (::sigtimedwait(&mask, nullptr, &now) == watched.signal) {
    }
    ::sigaction(watched.signal, &watched.previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(watched.file);
    ::close(watched.folder);
}

int ByteWatch::initial() const { return watched.initial; }

int ByteWatch::writes() const { return watched.writes; }

std::vector<ByteWatch::Change> ByteWatch::changes() const {
    const int count = watched.changeCount < kMaxChanges ? watched.changeCount : kMaxChanges;
    return {watched.changes, watched.changes + count};
}

}  // namespace stasis::tool
