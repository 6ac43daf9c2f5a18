// StpStasisMisc: the two-letter control commands. A command's code is its first character plus
// 256 times its second, so "vo" is 0x6F76; the codes are named in the public header
// (StasisControlCommand).

#include <array>
#include <cstdint>

#include "host/size_classes.h"
#include "maint/save_lock.h"
#include "table/table_commands.h"
#include "stasis32v45.h"

namespace {

using namespace stasis::host;

constexpr std::uint16_t commandCode(char first, char second) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(first) +
                                      256u * static_cast<unsigned char>(second));
}

// The text is read the way the public codes are formed.
static_assert(commandCode('v', 'o') == STASIS_MISC_VM_OPEN && STASIS_MISC_VM_OPEN == 0x6F76);

constexpr std::uint16_t kNoCommand = STASIS_MISC_NONE;

// A null pointer, an empty text and a one-character text count as "xx". Characters are read
// unsigned, so a text with characters above 0x7F matches no command.
std::uint16_t commandCodeOf(const char *text) {
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return kNoCommand;
    return commandCode(text[0], text[1]);
}

struct CommandArgs {
    HostWord object;
    HostWord n;
    HostWord x;
    HostWord y;
};

using CommandHandler = std::int32_t (*)(const CommandArgs &args);

struct Command {
    std::uint16_t code;
    CommandHandler run;
};

std::int32_t bindHost(const CommandArgs &args) {
    StasisVmOpen(args.x);
    return 0;
}

std::int32_t unbindHost(const CommandArgs &) {
    StasisVmClose();
    return 0;
}

// n = -1 puts the classes in use; 0..255 sets a bound; any other n does nothing.
std::int32_t putSizeClass(const CommandArgs &args) {
    const auto n = static_cast<std::int32_t>(args.n);
    if (n == -1)
        putClassesInUse();
    else if (n >= 0 && n < static_cast<std::int32_t>(kClassSlots))
        setRuffBound(static_cast<std::uint8_t>(n), args.x);
    return 0;
}

constexpr std::int32_t kTableHeaderSize = 38;
constexpr std::int32_t kStatusRecordSize = sizeof(StasisStatusRecord);

std::int32_t tableHeaderSize(const CommandArgs &) { return kTableHeaderSize; }
std::int32_t recordSize(const CommandArgs &) { return kStatusRecordSize; }

// The table commands live with the stob table.
std::int32_t tableGeometry(const CommandArgs &args) {
    return stasis::stoc::setTableGeometry(args.object, args.x, args.y);
}
std::int32_t headerWordGet(const CommandArgs &args) {
    return stasis::stoc::readHeaderWord(args.object, args.n);
}
std::int32_t headerWordSet(const CommandArgs &args) {
    return stasis::stoc::writeHeaderWord(args.object, args.n, args.x);
}
std::int32_t blockFieldGet(const CommandArgs &args) {
    return stasis::stoc::readBlockField(args.object, args.n, args.x);
}
std::int32_t entry0Record(const CommandArgs &args) {
    return stasis::stoc::readEntry0Record(args.object, args.n, args.x);
}

// "sl": n = 1 takes the save lock of the file handle x for the host, n = 0 releases one hold.
// Any other n: -16.
std::int32_t saveLock(const CommandArgs &args) {
    switch (static_cast<std::int32_t>(args.n)) {
    case 1: return stasis::maint::holdSaveLock(args.x);
    case 0: return stasis::maint::releaseSaveLock(args.x);
    default: return STASIS_E_BAD_ARGUMENT;
    }
}

constexpr std::array kCommands = {
    Command{STASIS_MISC_VM_OPEN, bindHost},                   // "vo"
    Command{STASIS_MISC_VM_CLOSE, unbindHost},                // "vc"
    Command{STASIS_MISC_PUT_SIZE_CLASS, putSizeClass},        // "pi"
    Command{STASIS_MISC_TABLE_GEOMETRY, tableGeometry},       // "gi"
    Command{STASIS_MISC_HEADER_WORD_GET, headerWordGet},      // "gg"
    Command{STASIS_MISC_HEADER_WORD_SET, headerWordSet},      // "gs"
    Command{STASIS_MISC_BLOCK_FIELD_GET, blockFieldGet},      // "bg"
    Command{STASIS_MISC_ENTRY0_RECORD, entry0Record},         // "ri"
    Command{STASIS_MISC_TABLE_HEADER_SIZE, tableHeaderSize},  // "gz"
    Command{STASIS_MISC_RECORD_SIZE, recordSize},             // "rz"
    Command{STASIS_MISC_SAVE_LOCK, saveLock},                 // "sl"
};

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStasisMisc(const char *command, HostWord object, HostWord n,
                                                HostWord x, HostWord y) {
    const std::uint16_t code = commandCodeOf(command);
    for (const Command &c : kCommands)
        if (c.code == code) return c.run(CommandArgs{object, n, x, y});
    return 0;
}
