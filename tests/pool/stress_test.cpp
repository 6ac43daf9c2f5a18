// Several processes adding to one pool at once while its regions are doubled under them.
//
// Each child process opens the file itself (so it owns its locks, as a separate user would) and
// adds its share of objects with distinct keys, retrying an add that returns -7 (another process
// holds a lock). The pool starts with one region and 16 position words, so the insertions start
// several adjustments, in place and relocated, while the other processes go on inserting. After
// all children are done, every key must be found with flag 1 and its value record must read back:
// an insertion lost to a concurrent adjustment shows as a key not found.
//
// The file lives in /dev/shm when there is one: the test is about the locks, and a flush per add
// on a real disk would only make it slower (STASIS_POOL_STRESS_DIR names another folder).
// STASIS_POOL_STRESS="processes,adds" overrides the size (for long runs); under qemu (linux-x86)
// the default is smaller.
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "refhost/file_convention.h"
#include "refhost/pool_host.h"
#include "temp_dir.h"

namespace stasis::test {
namespace {

using refhost::PoolKey;

#if STASIS_POSIX
struct StressSize {
    int processes;
    int adds;
};

StressSize stressSize() {
#if defined(__i386__)
    StressSize size{8, 1000};
#else
    StressSize size{8, 2000};
#endif
    if (const char *text = std::getenv("STASIS_POOL_STRESS"))
        std::sscanf(text, "%d,%d", &size.processes, &size.adds);
    return size;
}

// Distinct keys that vary in all seven key bytes: a bijection of the 56-bit numbers (odd
// multipliers and right xor-shifts are invertible modulo 2^56).
PoolKey keyOf(std::uint64_t id) {
    constexpr std::uint64_t mask = (std::uint64_t{1} << 56) - 1;
    std::uint64_t x = (id * 0x9E3779B97F4A7Bull) & mask;
    x ^= x >> 29;
    x = (x * 0xBF58476D1CE4E5ull) & mask;
    x ^= x >> 31;
    PoolKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(x >> (8 * i));
    return key;
}

// The value stored with key `id`: a few bytes that name it, of a length that varies.
std::vector<std::uint8_t> valueOf(std::uint64_t id) {
    const auto length = static_cast<std::size_t>(4 + id % 13);
    std::vector<std::uint8_t> value;
    value.reserve(length);
    for (std::size_t i = 0; i < length; ++i) value.push_back(static_cast<std::uint8_t>(id * 31 + i * 7));
    return value;
}

std::string stressFolder() {
    if (const char *dir = std::getenv("STASIS_POOL_STRESS_DIR")) return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
}

// What a child reports for each add: the final status and how many -7 it met first.
struct AddReport {
    std::int32_t status;
    std::int32_t refusals;
};

#endif

class PoolStress : public BoundHost {};

#if STASIS_POSIX

// The child: adds `adds` objects through its own handle, retrying -7 for up to a minute each,
// and reports every add to `out`.
[[noreturn]] void adder(refhost::RefHost &host, const refhost::PoolClasses &classes, const std::string &path,
                        int index, int adds, int out) {
    ::alarm(600);
    const Handle fd = openFile(path, false);
    refhost::PoolHost user(host, classes, fd, static_cast<std::uint8_t>(index + 1));
    for (int i = 0; i < adds; ++i) {
        const std::uint64_t id = std::uint64_t(index) * std::uint64_t(adds) + std::uint64_t(i);
        const HostWord po = user.po(keyOf(id));
        const std::vector<std::uint8_t> value = valueOf(id);
        user.setValue(value.data(), static_cast<std::uint32_t>(value.size()));
        AddReport report{0, 0};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            report.status = MuStAddPoq(user.descriptor(), po, user.database(), user.array(), 1);
            if (report.status != STASIS_E_LOCK || std::chrono::steady_clock::now() > giveUp) break;
            ++report.refusals;
            ::usleep(static_cast<useconds_t>(20 + (i * 7 + report.refusals * 13) % 80));
        }
        if (::write(out, &report, sizeof report) != sizeof report) ::_exit(3);
    }
    ::_exit(0);
}
#endif

TEST_F(PoolStress, EveryKeyAddedWhileRegionsAreAdjustedIsFoundAfterwards) {
    STASIS_SKIP_ON_WINDOWS("forks adder processes that run at once");
#if STASIS_POSIX
    const StressSize size = stressSize();
    refhost::installStandardSizeClasses();
    std::string dirPath = stressFolder() + "/stasis-pool-stress-XXXXXX";
    ASSERT_NE(::mkdtemp(dirPath.data()), nullptr);
    const std::string path = dirPath + "/pool";
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dirPath};

    const OpenFile file(path);
    const refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    refhost::PoolHost owner(host, classes, file.handle(), 0);
    ASSERT_EQ(owner.create(refhost::PoolLayout{16, 1}), 0);

    std::vector<pid_t> children;
    std::vector<int> pipes;
    for (int index = 0; index < size.processes; ++index) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            adder(host, classes, path, index, size.adds, ends[1]);
        }
        ::close(ends[1]);
        children.push_back(child);
        pipes.push_back(ends[0]);
    }

    int failed = 0, refusals = 0;
    std::int32_t lastFailure = 0;
    std::vector<bool> added(std::size_t(size.processes) * std::size_t(size.adds), false);
    for (int index = 0; index < size.processes; ++index) {
        AddReport report{};
        int i = 0;
        while (::read(pipes[std::size_t(index)], &report, sizeof report) == sizeof report) {
            refusals += report.refusals;
            if (report.status == 0) added[std::size_t(index) * std::size_t(size.adds) + std::size_t(i)] = true;
            else {
                ++failed;
                lastFailure = report.status;
            }
            ++i;
        }
        ::close(pipes[std::size_t(index)]);
        int status = 0;
        ASSERT_EQ(::waitpid(children[std::size_t(index)], &status, 0), children[std::size_t(index)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << index << " ended with " << status;
        EXPECT_EQ(i, size.adds) << "process " << index << " reported too few adds";
    }

    // Every key is found and its value record holds its value.
    int found = 0, lost = 0, wrongValue = 0;
    for (std::size_t id = 0; id < added.size(); ++id) {
        if (!added[id]) continue;
        const HostWord po = owner.po(keyOf(id));
        const std::int32_t status = MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(),
                                                  STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH);
        if (status != 0) {
            ++lost;
            continue;
        }
        ++found;
        const std::vector<std::uint8_t> value = valueOf(id);
        std::vector<std::uint8_t> record(2 + value.size() + 1);
        const std::uint32_t valueAt = refhost::recordOf<StasisPoRecord>(po)->poolPos + STASIS_POOL_RECORD_SIZE;
        const bool read = ::pread(static_cast<int>(file.handle()), record.data(), record.size(), valueAt) ==
                          static_cast<ssize_t>(record.size());
        if (!read || record[0] != 0xFD || record.back() != 0xDD ||
            !std::equal(value.begin(), value.end(), record.begin() + 2))
            ++wrongValue;
    }
    std::uint8_t head[32];
    ASSERT_EQ(::pread(static_cast<int>(file.handle()), head, sizeof head, STASIS_POOL_SUPER_REGION_POS), 32);
    const std::uint32_t generation = StasisLoadLE32(head + offsetof(StasisSuperRegionHead, generation));

    std::printf("pool stress: %d processes x %d adds: %d added, %d failed (last status %d), %d lost, "
                "%d wrong values, %d refusals (-7) retried, %u adjustments\n",
                size.processes, size.adds, found + lost, failed, lastFailure, lost, wrongValue, refusals,
                generation);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wrongValue, 0);
    EXPECT_GE(generation, 2u) << "the stress should make the regions grow several times";
#endif
}

}  // namespace
}  // namespace stasis::test
