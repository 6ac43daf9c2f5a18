// Freeze transactions: the mode flag N that keeps stob accesses out while the host assembles a
// value in the Fzbuf, opened and closed by StpFzbufFTCtrl.
#include "freeze/chain.h"
#include "stasis32v45/commands.h"

namespace {

constexpr std::uint16_t kModeOpen = STASIS_MODE_O;      // the database is open
constexpr std::uint16_t kModeReadOnly = STASIS_MODE_Y;  // open for reading only
constexpr std::uint16_t kModeInFreeze = STASIS_MODE_N;  // a freeze transaction is open

std::int32_t begin(StasisStatusRecord *status, std::uint16_t required, std::uint16_t mask) {
    if ((status->mode & mask) != required) return STASIS_E_NOT_OPEN;
    if ((status->mode & kModeInFreeze) != 0) return STASIS_E_IN_FREEZE;
    status->mode = static_cast<std::uint16_t>(status->mode | kModeInFreeze);
    return STASIS_OK;
}

void end(StasisStatusRecord *status) {
    status->mode = static_cast<std::uint16_t>(status->mode & ~kModeInFreeze);
}

}  // namespace

extern "C" std::int32_t STASIS_STDCALL StpFzbufFTCtrl(StasisStatusRecord *status,
                                                      StasisFzbuf *fzbuf, std::uint32_t code) {
    switch (static_cast<std::int16_t>(code)) {
    case STASIS_FT_BEGIN_WRITE:
        // The buffer is cleared even when the transaction is then refused.
        StpFzbufReset(fzbuf);
        return begin(status, kModeOpen, kModeOpen | kModeReadOnly);
    case STASIS_FT_END:
        StpFzbufReset(fzbuf);
        end(status);
        return STASIS_OK;
    case STASIS_FT_BEGIN_KEEP:
        return begin(status, kModeOpen, kModeOpen);
    case STASIS_FT_END_KEEP:
        end(status);
        return STASIS_OK;
    default:
        return STASIS_E_BAD_ARGUMENT;
    }
}
