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

// Writes the shortest form of `n` to `out` (room for kLongestForm bytes) and returns its length.
// Forms are tried in order, so every value has exactly one written form.
inline std::uint32_t encodeInteger(std::int32_t n, std::uint8_t *out) {
    if (n >= kOneByte.lowest && n <= kOneByte.highest()) {
        out[0] = static_cast<std::uint8_t>(kOneByte.firstLead + (n - kOneByte.lowest));
        return 1;
    }
    if (n >= kTwoByte.lowest && n <= kTwoByte.highest()) {
        const auto offset = static_cast<std::uint32_t>(n - kTwoByte.lowest);
        out[0] = static_cast<std::uint8_t>(kTwoByte.firstLead + (offset >> 8));
        out[1] = static_cast<std::uint8_t>(offset);
        return 2;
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
    // Integers first: they are nearly every value frozen, and nil, true and false are objects,
    // never small integers, so the order of the tests changes no answer.
    if (isSmallInteger(value)) {
        StasisFzbuf *chunk = currentChunk(fzbuf);
        if (roomIn(fzbuf, chunk) >= kLongestForm) {  // encoded straight into the chunk
            const std::uint32_t length = encodeInteger(untag(value), dataOf(chunk) + chunk->used);
            chunk->used = static_cast<std::uint16_t>(chunk->used + length);
        } else {
            std::uint8_t form[kLongestForm];
            appendShort(fzbuf, form, encodeInteger(untag(value), form));
        }
    } else {
        std::uint8_t lead = 0;
        if (value == nilObj()) lead = kLeadNil;
        else if (value == falseObj()) lead = kLeadFalse;
        else if (value == trueObj()) lead = kLeadTrue;
        else return 0;  // an object reference: the host encodes it itself
        appendShort(fzbuf, &lead, 1);
    }
    // A value cut short, or written behind bytes lost earlier, is not in the buffer as frozen.
    return lostBytes(fzbuf) ? 0 : 1;
}
