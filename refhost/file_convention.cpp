/*
 * Builds and reads the reference file head and gives the library the standard size classes. The
 * root record position is stored big-endian, while the recorded length is read little-endian.
 */
#include "refhost/file_convention.h"

#include <cstring>

#include "stasis32v45.h"

namespace refhost {

FileHead makeFileHead(std::uint32_t rootPos) {
    FileHead head{};
    std::memcpy(head.magic, STASIS_FILE_MAGIC, sizeof head.magic);
    // Most significant byte first: rootPos 64 gives the bytes 00 00 00 40.
    for (int i = 0; i < 4; ++i)
        head.rootRecordPos[i] = static_cast<std::uint8_t>(rootPos >> (24 - 8 * i));
    return head;
}

std::uint32_t rootRecordPos(const FileHead &head) {
    std::uint32_t v = 0;
    for (std::uint8_t b : head.rootRecordPos) v = (v << 8) | b;
    return v;
}

std::uint32_t recordedLength(const FileHead &head) { return StasisLoadLE32(head.recordedLength); }

void installStandardSizeClasses() {
    constexpr auto bounds = standardSizeClasses();
    // One "pi" call for each of the 256 slots, with its standard bound, before the closing call
    // with -1.
    for (std::size_t c = 0; c < kSizeClassSlots; ++c)
        StpStasisMisc("pi", 0, static_cast<HostWord>(c), bounds[c], 0);
    StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 0, 0);
}

}  // namespace refhost
