// This library through the reference database, as a host drives it: byte strings stored with the
// freeze primitives, one commit, a fresh load, and primitive 276 for the compact.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "workload.h"

namespace peers {

namespace {

// Table pages of 1024 entries: a host sizes its pages to its tables.
constexpr std::uint16_t kPageSize = 1024;
constexpr std::uint16_t kStride = 16;

int openFile(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    require(fd >= 0, "open " + path);
    return fd;
}

// A host with its heap, bound to the library for as long as it lives.
struct BoundHost {
    refhost::RefHost host;
    BoundHost() {
        host.bind();
        refhost::installStandardSizeClasses();
    }
    ~BoundHost() { host.unbind(); }
};

// With --profile PHASE, the named phase alone is recorded: perf started with its events disabled
// and "--control fifo:FILE" is told through $PEERS_PERF_CONTROL (that FILE) to enable them for the
// phase and disable them after it.
const char *profiledPhase = nullptr;

void tellPerf(const char *phase, const char *command) {
    const char *control = std::getenv("PEERS_PERF_CONTROL");
    if (profiledPhase == nullptr || control == nullptr || std::strcmp(phase, profiledPhase) != 0) return;
    const int fd = ::open(control, O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, command, std::strlen(command));
    ::close(fd);
}

template <typename Work>
Phase measured(const char *phase, Work &&work) {
    tellPerf(phase, "enable\n");
    const Phase result = measure(std::forward<Work>(work));
    tellPerf(phase, "disable\n");
    return result;
}

}  // namespace

void profileStasisPhase(const char *phase) { profiledPhase = phase; }

StoreResult runStasis(const Workload &workload, const std::string &dir) {
    StoreResult result;
    Values values(workload);
    const std::string path = dir + "/stasis.db";
    const std::string compacted = dir + "/stasis-compacted.db";
    {
        BoundHost bound;
        int fd = -1;
        std::optional<refhost::Database> db;
        result.create = measured("create", [&] {
            fd = openFile(path, O_CREAT | O_TRUNC);
            db.emplace(bound.host, static_cast<std::uint32_t>(fd), 0, kPageSize, kStride);
            require(db->create() == 0, "stasis create");
            db->reserve(static_cast<std::int32_t>(workload.objects));
            for (std::uint32_t key = 1; key <= workload.objects; ++key)
                require(db->storeBytesIn(db->data(), static_cast<std::int32_t>(key), values.of(key, 0)) == 0,
                        "stasis store");
            require(db->commit() == 0, "stasis commit");
        });
        result.update = measured("update", [&] {
            for (std::uint32_t key : values.updated())
                require(db->storeBytesIn(db->data(), static_cast<std::int32_t>(key), values.of(key, 1)) == 0,
                        "stasis update");
            require(db->commit() == 0, "stasis commit");
            db.reset();
            ::close(fd);
        });
        values.markUpdated();
    }
    result.bytesBeforeCompact = fileBytes(path);
    {
        BoundHost bound;
        int fd = -1;
        std::optional<refhost::Database> db;
        std::vector<std::uint8_t> bytes;
        result.read = measured("read", [&] {
            fd = openFile(path, 0);
            db.emplace(bound.host, static_cast<std::uint32_t>(fd), 0, kPageSize, kStride);
            require(db->load() >= 0, "stasis load");
            for (std::uint32_t key = 1; key <= workload.objects; ++key) {
                require(db->bytesIn(db->data(), static_cast<std::int32_t>(key), bytes) == 0, "stasis read");
                if (!values.matches(key, bytes)) ++result.mismatches;
            }
        });
        result.compact = measured("compact", [&] {
            const int target = openFile(compacted, O_CREAT | O_TRUNC);
            require(db->compress(static_cast<std::uint32_t>(target)) == 0, "stasis compress");
            db.reset();
            ::close(target);
        });
        ::close(fd);
    }
    result.bytesAfterCompact = fileBytes(compacted);
    std::remove(path.c_str());
    std::remove(compacted.c_str());
    return result;
}

}  // namespace peers
