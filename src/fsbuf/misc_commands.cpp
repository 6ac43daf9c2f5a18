// StpFsbufMisc: the numbered sub-commands through which the host binds, flushes, positions and
// inspects an Fsbuf. One table maps each code to its handler; codes without an entry do nothing.
#include <array>

#include "fsbuf/fsbuf.h"
#include "fsbuf/recorded_length.h"
#include "stasis32v45/commands.h"

namespace {

using namespace stasis::fsbuf;

using SubCommand = std::int32_t (*)(StasisFsbuf *fsbuf, std::uint32_t argument);

// Pairs one sub-command code with its handler; every handler receives the Misc argument, and those
// that need none ignore it.
struct Entry {
    std::int16_t code;
    SubCommand run;
};

// Sizes and positions are cast to signed 32 bits, so values of 2^31 and above come back negative;
// IS_DIRTY gives 1 or 0 from dirtyLen, and DUMP always gives 0.
constexpr std::array kSubCommands = {
    Entry{STASIS_FSBUF_CMD_INIT,
          [](StasisFsbuf *f, std::uint32_t handle) { return StpFsbufInit(f, handle); }},
    Entry{STASIS_FSBUF_CMD_FLUSH,
          [](StasisFsbuf *f, std::uint32_t) { return StpFsbufFlush(f); }},
    Entry{STASIS_FSBUF_CMD_EMPTY,
          [](StasisFsbuf *f, std::uint32_t) { return StpFsbufEmpty(f); }},
    Entry{STASIS_FSBUF_CMD_HEAD_SIZE,
          [](StasisFsbuf *, std::uint32_t) { return std::int32_t{kHeadSize}; }},
    Entry{STASIS_FSBUF_CMD_SIZE,
          [](StasisFsbuf *f, std::uint32_t) { return static_cast<std::int32_t>(StpFsbufSize(f)); }},
    Entry{STASIS_FSBUF_CMD_GET_POS,
          [](StasisFsbuf *f, std::uint32_t) { return static_cast<std::int32_t>(StpFsbufGetPos(f)); }},
    Entry{STASIS_FSBUF_CMD_SET_POS,
          [](StasisFsbuf *f, std::uint32_t position) { return StpFsbufSetPos(f, position); }},
    Entry{STASIS_FSBUF_CMD_IS_DIRTY,
          [](StasisFsbuf *f, std::uint32_t) { return std::int32_t{f->dirtyLen != 0}; }},
    Entry{STASIS_FSBUF_CMD_DUMP,
          [](StasisFsbuf *f, std::uint32_t) { StpFsbufDump(f); return std::int32_t{0}; }},
    Entry{STASIS_FSBUF_CMD_TRUNCATE,
          [](StasisFsbuf *f, std::uint32_t length) { return StpFsbufTruncate(f, length); }},
    Entry{STASIS_FSBUF_CMD_FILL,
          [](StasisFsbuf *f, std::uint32_t count) { return fillbuf(f, f->bufPos, count); }},
    Entry{STASIS_FSBUF_CMD_RECORD_LENGTH,
          [](StasisFsbuf *f, std::uint32_t) { return recordStreamLength(f); }},
    Entry{STASIS_FSBUF_CMD_CHECK_LENGTH,
          [](StasisFsbuf *f, std::uint32_t) { return checkRecordedLength(f); }},
};

}  // namespace

// The code is cut to its low half and read as signed: a subCommand of 0x0001FFFF becomes code -1,
// and 0x00010003 becomes 3. The matching handler's result is returned unchanged.
extern "C" int32_t STASIS_STDCALL StpFsbufMisc(StasisFsbuf *fsbuf, int32_t subCommand,
                                               uint32_t argument) {
    // The code is a signed 16-bit value; the host may leave anything in the upper half.
    const auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(subCommand));
    // A linear scan in table order: the first entry whose code matches runs, so a repeated code
    // would reach only its first handler.
    for (const Entry &entry : kSubCommands)
        if (entry.code == code) return entry.run(fsbuf, argument);
    // An unknown code gives 0, the same result a successful command returns.
    return 0;
}
