// rewrites: the memory of a host that stores into the same few entries for a long time. Puts
// 100-byte values to keys 1..100 over and over (4,000,000 puts by default), with a commit every
// 100,000, through the reference database as a host drives it, and prints at intervals the host
// heap's bytes in use and committed, the process's resident set and the file's size. Every figure
// should stay flat once the first round has filled the entries.
//
//   rewrites [--puts N] [--keys K] [--dir FOLDER]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "refhost/database.h"
#include "refhost/file_convention.h"

namespace {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when it cannot be read.
long statusKiB(const std::string &name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

double mebibytes(double bytes) { return bytes / (1024.0 * 1024.0); }

[[noreturn]] void fail(const std::string &what, std::int32_t status) {
    std::fprintf(stderr, "rewrites: %s failed with status %d\n", what.c_str(), status);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    std::uint64_t puts = 4'000'000;
    std::uint32_t keys = 100;
    std::string dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--puts" && i + 1 < argc) {
            puts = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--keys" && i + 1 < argc) {
            keys = static_cast<std::uint32_t>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: rewrites [--puts N] [--keys K] [--dir FOLDER]\n");
            return 2;
        }
    }
    constexpr std::uint64_t kCommitEvery = 100'000;
    const std::uint64_t reportEvery = std::max<std::uint64_t>(1, puts / 10);
    const std::string path = dir + "/rewrites-" + std::to_string(::getpid()) + ".db";

    refhost::RefHost host;
    host.bind();
    refhost::installStandardSizeClasses();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("open " + path, 0);
    {
        refhost::Database db(host, static_cast<std::uint32_t>(fd));
        if (std::int32_t s = db.create(); s < 0) fail("create", s);
        if (std::int32_t s = db.reserve(static_cast<std::int32_t>(keys)); s < 0) fail("reserve", s);

        std::printf("%llu puts of 100 bytes to %u keys, a commit every %llu\n\n",
                    static_cast<unsigned long long>(puts), keys, static_cast<unsigned long long>(kCommitEvery));
        std::printf("| puts | heap in use (MiB) | heap committed (MiB) | free places | RSS (MiB) | file (MiB) |\n"
                    "|---:|---:|---:|---:|---:|---:|\n");
        std::vector<std::uint8_t> value(100);
        for (std::uint64_t n = 1; n <= puts; ++n) {
            const auto key = static_cast<std::int32_t>(1 + (n - 1) % keys);
            for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(n + i);
            if (std::int32_t s = db.storeBytesIn(db.data(), key, value); s != 0) fail("put", s);
            if (n % kCommitEvery == 0 || n == puts)
                if (std::int32_t s = db.commit(); s < 0) fail("commit", s);
            if (n % reportEvery == 0 || n == keys) {
                std::printf("| %llu | %.3f | %.3f | %zu | %.1f | %.3f |\n", static_cast<unsigned long long>(n),
                            mebibytes(static_cast<double>(host.heap().bytesInUse())),
                            mebibytes(static_cast<double>(host.heap().bytesCommitted())), host.heap().freePlaces(),
                            static_cast<double>(statusKiB("VmRSS")) / 1024.0,
                            mebibytes(static_cast<double>(StpFsbufSize(db.fsbuf()))));
                std::fflush(stdout);
            }
        }
        std::printf("\npeak RSS: %.1f MiB\n", static_cast<double>(statusKiB("VmHWM")) / 1024.0);
    }
    ::close(fd);
    std::remove(path.c_str());
    host.unbind();
    return 0;
}
