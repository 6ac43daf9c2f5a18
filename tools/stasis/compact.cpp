#include "compact.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "file_view.h"
#include "refhost/store.h"
#include "report.h"
#include "walker.h"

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

}  // namespace

std::uint64_t freeBytesOf(const std::string &path) {
    std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

int compactFile(refhost::Library &library, const std::string &in, const std::string &out, const CompactOptions &options, std::ostream &log,
                std::ostream &err) {
    MappedFile source;
    if (!source.open(in)) {
        err << "stasis compact: " << source.error() << "\n";
        return 2;
    }
    const FileModel before = walkFile(source.bytes());
    if (!before.isDatabase) {
        err << "stasis compact: " << in << ": " << before.problems.front().what << "\n";
        return 2;
    }
    if (!before.problems.empty()) {
        err << "stasis compact: " << in << " is damaged (" << before.problems.size()
            << " problems; run `stasis check " << in << "`): not compacted\n";
        return 1;
    }
    if (before.rootRecordPos == 0) {
        err << "stasis compact: " << in << " holds no tables (a pool file): nothing to compact\n";
        return 1;
    }
    if (std::filesystem::exists(out) && std::filesystem::equivalent(in, out)) {
        err << "stasis compact: OUT must be another file than IN\n";
        return 1;
    }
    const std::uint64_t need = before.liveBytes();
    const std::uint64_t room = (options.freeBytes ? options.freeBytes : freeBytesOf)(out);
    if (room < need) {
        err << "stasis compact: the file system of " << out << " has " << room << " bytes free, but the compacted "
            << "copy needs about " << need << ": refused, nothing written\n";
        return 1;
    }
    log << "compacting " << in << " (" << before.fileSize << " bytes, about " << need << " live) into " << out << "\n";

    auto opened = refhost::Store::open(library, in);
    if (!opened) {
        err << "stasis compact: " << opened.status().message() << "\n";
        return 1;
    }
    refhost::Store store = std::move(opened).value();
    refhost::CompressReport report;
    auto compacted = [&] {
        if (!options.progress) return store.compressTo(out, &report);
        ProgressBar bar(out, need);
        return store.compressTo(out, &report);
    }();
    if (!compacted) {
        err << "stasis compact: " << compacted.status().message() << "\n";
        return 1;
    }
    compacted.value().close();
    store.close();

    MappedFile target;
    if (!target.open(out)) {
        err << "stasis compact: " << target.error() << "\n";
        return 1;
    }
    const FileModel after = walkFile(target.bytes());
    log << "  " << report.bytesBefore << " -> " << report.bytesAfter << " bytes ("
        << (report.bytesBefore == 0 ? 0 : 100 - 100 * report.bytesAfter / report.bytesBefore) << " % smaller)\n";
    log << "  value records copied by data length: " << report.blockCounts[0] << " up to 256 bytes, "
        << report.blockCounts[1] << " up to 512, " << report.blockCounts[2] << " up to 1024, "
        << report.blockCounts[3] << " longer\n";
    printCheck(log, after, out);
    return after.problems.empty() ? 0 : 1;
}

}  // namespace stasis::tool
