// Freeze transactions: the mode flag N that keeps stob accesses out while the host assembles a
// value in the Fzbuf, opened and closed by StpFzbufFTCtrl.
#include "freeze/chain.h"

namespace {

constexpr std::uint16_t kModeOpen = 0x0001;      // O: the database is open
constexpr std::uint16_t kModeReadOnly = 0x0002;  // Y: open for reading only
constexpr std::uint16_t kModeInFreeze = 0x0010;  // N: a freeze transaction is open

enum Code : std::int16_t {
    kBeginWriting = 0,    // clears the Fzbuf, needs O set and Y clear
    kEndClearing = 1,     // clears the Fzbuf
    kBeginKeeping = 2,    // keeps the Fzbuf, needs O set
    kEndKeeping = 3,      // keeps the Fzbuf
};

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
    case kBeginWriting:
        // The buffer is cleared even when the transaction is then refused.
        StpFzbufReset(fzbuf);
        return begin(status, kModeOpen, kModeOpen | kModeReadOnly);
    case kEndClearing:
        StpFzbufReset(fzbuf);
        end(status);
        return STASIS_OK;
    case kBeginKeeping:
        return begin(status, kModeOpen, kModeOpen);
    case kEndKeeping:
        end(status);
        return STASIS_OK;
    default:
        return STASIS_E_BAD_ARGUMENT;
    }
}
