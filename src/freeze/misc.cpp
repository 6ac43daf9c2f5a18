// StpFzbufMisc, the host's control entry for an Fzbuf, and the debug dump it can ask for.
#include <cstdio>
#include <string>

#include "freeze/chain.h"
#include "platform/platform.h"
#include "stasis32v45/commands.h"

using namespace stasis::freeze;

namespace {

// The dump shows the first ten bytes of each data area, in two groups of five.
constexpr std::uint32_t kDumpGroups = 2;
constexpr std::uint32_t kDumpGroupBytes = 5;

// "fz UUU  . B0 B1 B2 B3 B4 . B5 B6 B7 B8 B9\n": the bytes are shown whether or not they are
// content (stale bytes included), but never past the data area.
std::string dumpLine(StasisFzbuf *first, StasisFzbuf *chunk) {
    char text[16];
    std::snprintf(text, sizeof text, "fz %03i ", static_cast<int>(chunk->used));
    std::string line = text;
    const std::uint8_t *data = dataOf(chunk);
    for (std::uint32_t group = 0; group < kDumpGroups; ++group) {
        line += " .";
        for (std::uint32_t i = group * kDumpGroupBytes; i < (group + 1) * kDumpGroupBytes; ++i) {
            if (i >= dataBytesOf(first, chunk)) continue;
            std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(data[i]));
            line += text;
        }
    }
    line += '\n';
    return line;
}

}  // namespace

extern "C" void STASIS_STDCALL StpFzbufDump(StasisFzbuf *fzbuf) {
    for (StasisFzbuf *chunk = fzbuf; chunk != nullptr;
         chunk = chunk->next != 0 ? chunkAt(chunk->next) : nullptr)
        stasis::platform::debugOutput(dumpLine(fzbuf, chunk).c_str());
}

extern "C" std::uint32_t STASIS_STDCALL StpFzbufMisc(StasisFzbuf *fzbuf, std::uint32_t subCommand,
                                                     std::uint32_t /*ignored*/) {
    std::uint32_t result = 0;
    switch (static_cast<std::int16_t>(subCommand)) {
    case STASIS_FZBUF_CMD_NONE:
        break;
    case STASIS_FZBUF_CMD_INIT:
        // An object too small for the head is left untouched; it has no `result` to write.
        if (!holdsHead(fzbuf)) return result;
        StpFzbufInit(fzbuf, 0);
        break;
    case STASIS_FZBUF_CMD_RESET:
        StpFzbufReset(fzbuf);
        break;
    case STASIS_FZBUF_CMD_DUMP:
        StpFzbufDump(fzbuf);
        break;
    case STASIS_FZBUF_CMD_HEAD_SIZE:
        result = kHeadBytes;
        break;
    case STASIS_FZBUF_CMD_SIZE:
        result = StpFzbufSize(fzbuf);
        break;
    default:
        break;
    }
    fzbuf->result = result;
    return result;
}
