// StpFzbufFreeze: the frozen form of a small integer or of nil, true or false, appended to an
// Fzbuf.
#include "freeze/chain.h"
#include "freeze/format.h"
#include "freeze/lost_bytes.h"
#include "host/binding.h"
#include "host/host_object.h"

using namespace stasis::freeze;
using namespace stasis::freeze::format;

namespace {

// Writes the shortest form of `n` to `out` and returns its length. Forms are tried in order, so
// every value has exactly one written form.
std::uint32_t encodeInteger(std::int32_t n, std::uint8_t *out) {
    for (const DirectForm &form : {kOneByte, kTwoByte}) {
        if (n < form.lowest || n > form.highest()) continue;
        const auto offset = static_cast<std::uint32_t>(n - form.lowest);
        out[0] = static_cast<std::uint8_t>(form.firstLead + (offset >> (8 * form.extraBytes)));
        if (form.extraBytes == 1) out[1] = static_cast<std::uint8_t>(offset);
        return 1u + form.extraBytes;
    }
    const std::uint32_t magnitude = n < 0 ? 0u - static_cast<std::uint32_t>(n)
                                          : static_cast<std::uint32_t>(n);
    for (const MagnitudeForm &form : kMagnitudeForms) {
        const bool fits = form.extraBytes == 4 || magnitude < (1u << (8 * form.extraBytes));
        if (!fits) continue;
        out[0] = n < 0 ? form.negativeLead : form.positiveLead;
        for (std::uint32_t i = 0; i < form.extraBytes; ++i)
            out[1 + i] = static_cast<std::uint8_t>(magnitude >> (8 * (form.extraBytes - 1 - i)));
        return 1u + form.extraBytes;
    }
    return 0;  // not reached: the last form holds every 32-bit magnitude
}

}  // namespace

extern "C" std::int32_t STASIS_STDCALL StpFzbufFreeze(StasisFzbuf *fzbuf, HostWord value) {
    using namespace stasis::host;
    std::uint8_t form[kLongestForm];
    std::uint32_t length = 1;
    if (value == nilObj()) {
        form[0] = kLeadNil;
    } else if (value == falseObj()) {
        form[0] = kLeadFalse;
    } else if (value == trueObj()) {
        form[0] = kLeadTrue;
    } else if (isSmallInteger(value)) {
        length = encodeInteger(untag(value), form);
    } else {
        return 0;  // an object reference: the host encodes it itself
    }
    appendShort(fzbuf, form, length);
    // A value cut short, or written behind bytes lost earlier, is not in the buffer as frozen.
    return lostBytes(fzbuf) ? 0 : 1;
}
