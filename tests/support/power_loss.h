// A power-loss simulator for crash tests, in the manner of SQLite's crash VFS. It wraps the file
// operations in force (platform.h) and keeps, for every file the library touches:
//
//   - the file's content as it stood at its last flush: what a power loss cannot take away;
//   - for each 512-byte sector written since that flush, the sector's content after each write.
//
// Writes and flushes are counted together from 1 across all files. At the chosen call the machine
// stops: that call and every later file call fail (EIO), so the library does no more I/O. A write
// stopped this way may have reached the disk in part; a flush stopped this way made nothing
// durable. Each sector written since the last flush then independently keeps one of the contents
// it was written with or goes back to its flushed content, as the fate says:
//
//   allKept   every sector keeps its last written content (the machine stopped, the disk did not)
//   allLost   every sector goes back to its flushed content, and the file to its flushed length
//   random    by seed: each sector is flushed content (one chance in two) or one of the contents
//             written since (the disk may have written back any of them before the power went),
//             and the length is the flushed one or the current one
//
// The unit is the sector: a disk writes one aligned sector whole or not at all, so a write of one
// aligned sector is atomic, a longer write is not (its sectors fare independently), and a write
// of part of a sector leaves that sector either with the new bytes merged in or as it was. Bytes
// beyond the flushed length that are lost read as zeros. After the stop, settle() writes each
// file's surviving image over the real file, so that a reopen reads it from disk. A flush is not
// passed on to the system: what is durable is the simulator's record, not the disk's.
//
// A file's flushed content is taken to be what it held when the simulator first saw its handle:
// flush before installing. One simulator at a time; one handle per file while it is installed.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace stasis::test {

enum class SectorFate { allKept, allLost, random };

const char *sectorFateName(SectorFate fate);

class PowerLoss {
public:
    static constexpr std::uint32_t kSectorSize = 512;

    // Stops the machine at write-or-flush call number `stopAt` (0: never).
    explicit PowerLoss(std::uint64_t stopAt = 0, SectorFate fate = SectorFate::allLost, std::uint64_t seed = 0);
    // Puts the previous file operations back, settling the files first if the machine stopped.
    ~PowerLoss();
    PowerLoss(const PowerLoss &) = delete;
    PowerLoss &operator=(const PowerLoss &) = delete;

    bool stopped() const { return stopped_; }
    // Write and flush calls so far, including the one that stopped the machine.
    std::uint64_t writesAndFlushes() const { return counted_; }

    // After a stop: writes every file's surviving image to disk (once). Sector counts of the
    // files settled so far are kept below.
    void settle();
    // Sectors that had been written since their file's last flush, and how many of those went
    // back to their flushed content.
    std::uint64_t unflushedSectors() const { return unflushedSectors_; }
    std::uint64_t lostSectors() const { return lostSectors_; }

private:
    struct FileState {
        std::vector<std::uint8_t> flushed;  // content at the last flush
        std::vector<std::uint8_t> current;  // content now, as the system holds it
        // sector number -> its content after each write since the last flush, oldest first
        std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> written;
    };

    FileState &stateOf(platform::FileHandle h);
    // Counts a write or flush; true when the machine stops at it.
    bool countAndCheckStop();
    void noteSectors(FileState &file, std::uint64_t from, std::uint64_t to);
    std::vector<std::uint8_t> survivingImage(FileState &file);

    static std::int64_t seek(platform::FileHandle h, std::int64_t offset, platform::SeekFrom from);
    static std::int32_t read(platform::FileHandle h, void *buffer, std::uint32_t count);
    static std::int32_t write(platform::FileHandle h, const void *buffer, std::uint32_t count);
    static std::int64_t size(platform::FileHandle h);
    static bool setEndOfFile(platform::FileHandle h);
    static bool flush(platform::FileHandle h);
    static bool lock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static bool unlock(platform::FileHandle h, std::uint64_t offset, std::uint32_t length);
    static std::uint32_t lastError();
    static const platform::FileOps wrappingOps;
    static PowerLoss *active;

    const platform::FileOps &previous_;
    std::uint64_t stopAt_;
    SectorFate fate_;
    std::mt19937_64 random_;
    std::uint64_t counted_ = 0;
    bool stopped_ = false;
    bool settled_ = false;
    std::map<platform::FileHandle, FileState> files_;
    std::uint64_t unflushedSectors_ = 0;
    std::uint64_t lostSectors_ = 0;
};

}  // namespace stasis::test
