#include "power_loss.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace stasis::test {

using platform::FileHandle;
using platform::SeekFrom;

const char *sectorFateName(SectorFate fate) {
    switch (fate) {
        case SectorFate::allKept: return "all kept";
        case SectorFate::allLost: return "all lost";
        case SectorFate::random: return "random";
    }
    return "?";
}

PowerLoss *PowerLoss::active = nullptr;

const platform::FileOps PowerLoss::wrappingOps{seek, read, write, size, setEndOfFile, flush, lock, unlock, lastError};

PowerLoss::PowerLoss(std::uint64_t stopAt, SectorFate fate, std::uint64_t seed)
    : previous_(platform::files()), stopAt_(stopAt), fate_(fate), random_(seed) {
    if (active != nullptr) std::abort();
    active = this;
    platform::setFiles(&wrappingOps);
}

PowerLoss::~PowerLoss() {
    platform::setFiles(&previous_);
    active = nullptr;
    if (stopped_) settle();
}

PowerLoss::FileState &PowerLoss::stateOf(FileHandle h) {
    auto found = files_.find(h);
    if (found != files_.end()) return found->second;
    // First sight of the file: its content now counts as flushed. Read through the wrapped
    // operations, and the file pointer put back where the caller left it.
    FileState &file = files_[h];
    const std::int64_t pointer = previous_.seek(h, 0, SeekFrom::current);
    const std::int64_t length = previous_.size(h);
    if (pointer < 0 || length < 0 || previous_.seek(h, 0, SeekFrom::start) != 0) std::abort();
    file.current.resize(static_cast<std::size_t>(length));
    for (std::size_t done = 0; done < file.current.size();) {
        const std::int32_t got = previous_.read(h, file.current.data() + done,
                                                static_cast<std::uint32_t>(file.current.size() - done));
        if (got <= 0) std::abort();
        done += static_cast<std::size_t>(got);
    }
    if (previous_.seek(h, pointer, SeekFrom::start) != pointer) std::abort();
    file.flushed = file.current;
    return file;
}

bool PowerLoss::countAndCheckStop() {
    ++counted_;
    if (stopAt_ != 0 && counted_ == stopAt_) stopped_ = true;
    return stopped_;
}

// Records the content of every sector that bytes [from, to) of the file touch, as it is now.
void PowerLoss::noteSectors(FileState &file, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t sector = from / kSectorSize; sector * kSectorSize < to; ++sector) {
        std::vector<std::uint8_t> content(kSectorSize, 0);
        const auto start = static_cast<std::size_t>(sector * kSectorSize);
        if (start < file.current.size()) {
            const std::size_t have = std::min<std::size_t>(kSectorSize, file.current.size() - start);
            std::memcpy(content.data(), file.current.data() + start, have);
        }
        file.written[static_cast<std::uint32_t>(sector)].push_back(std::move(content));
    }
}

std::vector<std::uint8_t> PowerLoss::survivingImage(FileState &file) {
    std::size_t length = file.current.size();
    if (fate_ == SectorFate::allLost || (fate_ == SectorFate::random && random_() % 2 == 0))
        length = file.flushed.size();
    // Untouched sectors hold their flushed content; beyond the flushed length, zeros.
    std::vector<std::uint8_t> image = file.flushed;
    image.resize(std::max(length, image.size()), 0);
    for (const auto &[sector, versions] : file.written) {
        ++unflushedSectors_;
        // Which content the sector keeps: 0 = the flushed one, k = the k-th written since.
        std::size_t kept = versions.size();
        if (fate_ == SectorFate::allLost) kept = 0;
        if (fate_ == SectorFate::random)
            kept = random_() % 2 == 0 ? 0 : 1 + static_cast<std::size_t>(random_() % versions.size());
        const std::size_t start = std::size_t{sector} * kSectorSize;
        if (kept == 0) {
            ++lostSectors_;
            // Flushed content, or zeros where the flushed file did not reach.
            for (std::size_t i = start; i < start + kSectorSize && i < image.size(); ++i)
                image[i] = i < file.flushed.size() ? file.flushed[i] : 0;
            continue;
        }
        if (start >= image.size()) continue;
        const std::size_t count = std::min<std::size_t>(kSectorSize, image.size() - start);
        std::memcpy(image.data() + start, versions[kept - 1].data(), count);
    }
    image.resize(length);
    return image;
}

void PowerLoss::settle() {
    if (!stopped_ || settled_) return;
    settled_ = true;
    // The real files hold every write; each is replaced by what survives, through the system's
    // own operations (the machine is "back on").
    const platform::FileOps &system = platform::systemFiles();
    for (auto &[handle, file] : files_) {
        const std::vector<std::uint8_t> image = survivingImage(file);
        if (system.seek(handle, 0, SeekFrom::start) != 0) std::abort();
        for (std::size_t done = 0; done < image.size();) {
            const std::int32_t put = system.write(handle, image.data() + done,
                                                  static_cast<std::uint32_t>(image.size() - done));
            if (put <= 0) std::abort();
            done += static_cast<std::size_t>(put);
        }
        if (!system.setEndOfFile(handle)) std::abort();
    }
}

// Once the machine has stopped no call reaches the system.
std::int64_t PowerLoss::seek(FileHandle h, std::int64_t offset, SeekFrom from) {
    if (active->stopped_) return -1;
    return active->previous_.seek(h, offset, from);
}

std::int32_t PowerLoss::read(FileHandle h, void *buffer, std::uint32_t count) {
    if (active->stopped_) return -1;
    return active->previous_.read(h, buffer, count);
}

std::int32_t PowerLoss::write(FileHandle h, const void *buffer, std::uint32_t count) {
    if (active->stopped_) return -1;
    FileState &file = active->stateOf(h);
    const std::int64_t at = active->previous_.seek(h, 0, SeekFrom::current);
    const std::int32_t put = active->previous_.write(h, buffer, count);
    if (at >= 0 && put > 0) {
        const auto from = static_cast<std::size_t>(at);
        const std::size_t to = from + static_cast<std::size_t>(put);
        if (file.current.size() < to) file.current.resize(to, 0);
        std::memcpy(file.current.data() + from, buffer, static_cast<std::size_t>(put));
        active->noteSectors(file, from, to);
    }
    // A write that stops the machine has been done, but only as far as its sectors survive.
    if (active->countAndCheckStop()) return -1;
    return put;
}

std::int64_t PowerLoss::size(FileHandle h) {
    if (active->stopped_) return -1;
    return active->previous_.size(h);
}

bool PowerLoss::setEndOfFile(FileHandle h) {
    if (active->stopped_) return false;
    FileState &file = active->stateOf(h);
    const std::int64_t at = active->previous_.seek(h, 0, SeekFrom::current);
    const bool done = active->previous_.setEndOfFile(h);
    if (done && at >= 0) {
        const std::size_t before = file.current.size();
        const auto after = static_cast<std::size_t>(at);
        file.current.resize(after, 0);
        // The sectors between the two lengths changed: cut off, or new and zero.
        if (after != before) active->noteSectors(file, std::min(before, after), std::max(before, after));
    }
    return done;
}

bool PowerLoss::flush(FileHandle h) {
    if (active->stopped_) return false;
    FileState &file = active->stateOf(h);
    // A flush that stops the machine made nothing durable.
    if (active->countAndCheckStop()) return false;
    // Durability is the simulator's to decide, so the system is not asked to sync: the real file
    // only has to hold what a reopen reads, and its cache does.
    file.flushed = file.current;
    file.written.clear();
    return true;
}

bool PowerLoss::lock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (active->stopped_) return false;
    return active->previous_.lock(h, offset, length);
}

bool PowerLoss::unlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    if (active->stopped_) return false;
    return active->previous_.unlock(h, offset, length);
}

std::uint32_t PowerLoss::lastError() {
    if (active->stopped_) return EIO;
    return active->previous_.lastError();
}

}  // namespace stasis::test
