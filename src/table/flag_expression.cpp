// StpFl: a flag expression applied to the mode word, the table flags or one stob's flag byte.

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "table/flag_letters.h"
#include "table/stoc.h"

namespace {

using namespace stasis;
using namespace stasis::stoc;

// Only one "?" outcome is kept: the first.
constexpr std::uint32_t kOutcomeSlots = 1;
constexpr std::uint32_t kShortestExpression = 2;

std::uint32_t apply(std::uint32_t flags, HostWord expression, std::uint32_t length,
                    std::int32_t &outcome, const LetterTable &letters) {
    return TheFlipper(flags, reinterpret_cast<const char *>(host::body(expression)), length,
                      kOutcomeSlots, &outcome, letters.data());
}

}  // namespace

// No mode flag is consulted: flags can be set whether the database is open, read-only or in a
// freeze transaction.
extern "C" int32_t STASIS_STDCALL StpFl(StasisStatusRecord *status, StasisStoc *stoc,
                                        int32_t target, HostWord expression) {
    // Only the low 16 bits of the size count; a larger object is read no further than that.
    const std::uint32_t length =
        host::isByteObject(expression) ? (host::objectSize(expression) & 0xFFFFu) : 0u;
    if (length < kShortestExpression) {
        statusOf(stoc).code = STASIS_E_BAD_ARGUMENT;
        return 0;
    }

    std::int32_t outcome = 0;
    if (target == STASIS_FL_TARGET_MODE) {
        const std::uint16_t before = status->mode;
        status->mode = static_cast<std::uint16_t>(apply(before, expression, length, outcome, modeLetters));
        // Sharing begins or ends: a file length this process learned no longer tells where the
        // file ends, since other users may have appended while it was shared.
        if (((before ^ status->mode) & STASIS_MODE_M) != 0) fsbuf::forgetFileLengths();
    } else if (target == STASIS_FL_TARGET_TABLE) {
        StasisTableHeader &header = headerOf(stoc);
        header.tableFlags =
            static_cast<std::uint16_t>(apply(header.tableFlags, expression, length, outcome, tableLetters));
    } else {
        if (!checkFix(stoc, target)) return 0;
        StasisStobBlock *block = blockOf(stoc, target);
        const std::uint8_t before = block->flags;
        const auto after = static_cast<std::uint8_t>(apply(before, expression, length, outcome, stobLetters));
        block->flags = after;
        // A stob that newly became dirty makes the database changed.
        if ((before & STASIS_STOB_D) == 0 && (after & STASIS_STOB_D) != 0)
            status->mode = static_cast<std::uint16_t>(status->mode | STASIS_MODE_D);
    }
    return outcome;
}
