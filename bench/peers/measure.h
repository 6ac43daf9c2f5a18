// What the peers benchmark measures around each phase of a workload: wall time, the bytes that
// passed through the process's read and write calls (/proc/self/io), and the calls that flush a
// file to the disk (fsync, fdatasync, msync, sync_file_range), counted by this program's own
// definitions of those functions: the library is linked into the program, and SQLite and LMDB
// call them through the dynamic linker, which finds the program's definitions first.
#pragma once

#include <cstdint>
#include <string>

namespace peers {

struct IoCounts {
    std::uint64_t readBytes = 0;   // rchar: bytes asked of read calls (mapped reads are not seen)
    std::uint64_t writeBytes = 0;  // wchar: bytes handed to write calls
    std::uint64_t flushes = 0;     // fsync, fdatasync, msync and sync_file_range calls
};

IoCounts ioNow();

// One phase's figures.
struct Phase {
    double seconds = 0;
    IoCounts io;
};

// Runs `work` and records its time and the counts it added.
template <typename Work>
Phase measure(Work &&work);

double monotonicSeconds();

template <typename Work>
Phase measure(Work &&work) {
    const IoCounts before = ioNow();
    const double start = monotonicSeconds();
    work();
    Phase phase;
    phase.seconds = monotonicSeconds() - start;
    const IoCounts after = ioNow();
    phase.io = {after.readBytes - before.readBytes, after.writeBytes - before.writeBytes,
                after.flushes - before.flushes};
    return phase;
}

// Stops the program with `what` and the system's error when `ok` is false.
void require(bool ok, const std::string &what);

// The size of the file at `path`, 0 when there is none.
std::uint64_t fileBytes(const std::string &path);

}  // namespace peers
