#include "fsbuf/file_ends.h"

#include <algorithm>
#include <array>

namespace stasis::fsbuf {

namespace {

using platform::files;

constexpr std::int64_t kUnknown = -1;

struct Kept {
    platform::FileHandle handle = 0;  // 0: a free slot
    std::int64_t pointer = kUnknown;
    std::int64_t size = kUnknown;
    bool shared = false;                    // appended to as shared since the size was trusted
    std::int64_t readFoundNothing = kUnknown;  // position of the last read that found no byte
};

// A database and a compress target, a pool's files, a copy's source and target: a few handles
// are in use at a time. A handle that finds no slot takes the next one round the table.
std::array<Kept, 8> kept;
std::size_t nextSlot = 0;

Kept *find(platform::FileHandle h) {
    for (Kept &slot : kept)
        if (slot.handle == h) return &slot;
    return nullptr;
}

Kept &slotFor(platform::FileHandle h) {
    if (Kept *slot = find(h)) return *slot;
    Kept &slot = kept[nextSlot];
    nextSlot = (nextSlot + 1) % kept.size();
    slot = Kept{h};
    return slot;
}

}  // namespace

std::int64_t seekIn(platform::FileHandle h, std::int64_t offset, platform::SeekFrom from) {
    const std::int64_t position = files().seek(h, offset, from);
    Kept &slot = slotFor(h);
    slot.pointer = position;  // -1 when refused: the pointer is then unknown
    if (position >= 0 && from == platform::SeekFrom::end && offset == 0) slot.size = position;
    return position;
}

std::int32_t readFrom(platform::FileHandle h, void *buffer, std::uint32_t count) {
    const std::int32_t read = files().read(h, buffer, count);
    Kept &slot = slotFor(h);
    slot.pointer = read >= 0 && slot.pointer >= 0 ? slot.pointer + read : kUnknown;
    return read;
}

std::int32_t writeTo(platform::FileHandle h, const void *buffer, std::uint32_t count) {
    const std::int32_t written = files().write(h, buffer, count);
    Kept &slot = slotFor(h);
    if (written < 0 || slot.pointer < 0) {
        // How far a failed write got, or where a write with the pointer unknown went, is not known.
        slot.pointer = kUnknown;
        slot.size = kUnknown;
        return written;
    }
    slot.pointer += written;
    if (slot.size >= 0) slot.size = std::max(slot.size, slot.pointer);
    return written;
}

std::int64_t askSize(platform::FileHandle h) {
    const std::int64_t size = files().size(h);
    slotFor(h).size = size < 0 ? kUnknown : size;
    return size;
}

bool cutAtPointer(platform::FileHandle h) {
    const bool cut = files().setEndOfFile(h);
    Kept &slot = slotFor(h);
    slot.size = cut ? slot.pointer : kUnknown;
    return cut;
}

std::int64_t knownSize(platform::FileHandle h) {
    const Kept *slot = find(h);
    return slot != nullptr && !slot->shared ? slot->size : kUnknown;
}

void noteShared(platform::FileHandle h) { slotFor(h).shared = true; }

void trustSize(platform::FileHandle h) { slotFor(h).shared = false; }

void forgetSize(platform::FileHandle h) {
    if (Kept *slot = find(h)) slot->size = kUnknown;
}

void forgetAllSizes() {
    for (Kept &slot : kept) slot.size = kUnknown;
}

void noteReadFoundNothing(platform::FileHandle h, std::uint32_t position) {
    slotFor(h).readFoundNothing = position;
}

bool readFoundNothingAt(platform::FileHandle h, std::uint32_t position) {
    const Kept *slot = find(h);
    return slot != nullptr && slot->readFoundNothing == std::int64_t{position};
}

void forgetReadFoundNothing(platform::FileHandle h) {
    if (Kept *slot = find(h)) slot->readFoundNothing = kUnknown;
}

void forgetFile(platform::FileHandle h) {
    if (Kept *slot = find(h)) *slot = Kept{};
}

}  // namespace stasis::fsbuf
