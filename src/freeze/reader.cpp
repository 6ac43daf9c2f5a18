// The frozen value readers: StpFsbufThawInt for integers and StpFsbufThaw for every frozen value.
// Both leave the stream's position where it was whenever no frozen value of their kind stands
// there, so a caller can try them before its own decoder.
//
// A form that lies wholly inside the Fsbuf's buffer is decoded in place: reading it through the
// stream would only copy those buffer bytes and advance the position, with no other effect.
// Anything else (a form that runs past the buffered bytes, a refill, the end of the data) goes
// through the stream's own reads.
//
// A read that another handle's lock refused (Windows refuses reads of a locked byte) is not the
// end of the data: the readers note it (RefusedRead), and thawValue() reports it as -7, so that
// the host tries again rather than take "no frozen value here" for an answer.
#include "freeze/reader.h"

#include <cstdint>
#include <cstring>

#include "freeze/format.h"
#include "fsbuf/fsbuf.h"
#include "host/binding.h"
#include "host/host_object.h"
#include "stasis32v45.h"

using namespace stasis::freeze::format;
using stasis::fsbuf::bufferedAhead;
using stasis::fsbuf::markPosition;
using stasis::fsbuf::returnTo;
using stasis::fsbuf::skipBuffered;
using stasis::fsbuf::StreamMark;

namespace {

// Notes a read refused by another handle's lock among the stream's failures.
struct RefusedRead {
    bool refused = false;
    void note(std::int32_t status) { refused = refused || status == STASIS_E_LOCK; }
};

constexpr std::int32_t kSmallestSmallInteger = -(1 << 30);
constexpr std::int32_t kLargestSmallInteger = (1 << 30) - 1;

// The value of an integer form from its further bytes, or false when they make no integer.
bool integerValue(const Lead &lead, const std::uint8_t *further, std::int32_t &value) {
    if (lead.kind == Kind::direct) {
        value = lead.base + (lead.extraBytes != 0 ? further[0] : 0);
        return true;
    }
    std::uint32_t magnitude = 0;
    for (std::uint32_t i = 0; i < lead.extraBytes; ++i) magnitude = (magnitude << 8) | further[i];
    if (!lead.negative) {
        value = static_cast<std::int32_t>(magnitude);  // F1 80.. reads as a negative number
        return true;
    }
    if (magnitude >= 0x80000000u) return false;  // F0 80..: beyond a negated 32-bit magnitude
    value = -static_cast<std::int32_t>(magnitude);
    return true;
}

bool isIntegerLead(const Lead &lead) {
    return lead.kind == Kind::direct || lead.kind == Kind::magnitude;
}

// Reads the further bytes through the stream: single bytes for short forms, one contiguous piece
// from the buffer for the three- and four-byte magnitudes.
bool readFurther(StasisFsbuf *fsbuf, const Lead &lead, std::uint8_t *further, RefusedRead &refusal) {
    if (lead.extraBytes > 2) {
        std::int32_t status = STASIS_OK;
        const std::uint8_t *piece = stasis::fsbuf::take(fsbuf, lead.extraBytes, status);
        if (piece == nullptr) {
            refusal.note(status);
            return false;
        }
        std::memcpy(further, piece, lead.extraBytes);
        return true;
    }
    for (std::uint32_t i = 0; i < lead.extraBytes; ++i) {
        const std::int32_t byte = StpFsbufGetByte(fsbuf);
        if (byte < 0) {
            refusal.note(byte);
            return false;
        }
        further[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

bool readIntegerThroughStream(StasisFsbuf *fsbuf, std::int32_t &value, RefusedRead &refusal) {
    const StreamMark start = markPosition(fsbuf);
    const std::int32_t leadByte = StpFsbufGetByte(fsbuf);
    if (leadByte >= 0) {
        const Lead &lead = kLeads[static_cast<std::uint8_t>(leadByte)];
        std::uint8_t further[kLongestForm - 1];
        if (isIntegerLead(lead) && readFurther(fsbuf, lead, further, refusal) &&
            integerValue(lead, further, value))
            return true;
    } else {
        refusal.note(leadByte);
    }
    returnTo(fsbuf, start);
    return false;
}

// Reads a frozen integer, or leaves the position where it was and answers false.
bool readInteger(StasisFsbuf *fsbuf, std::int32_t &value, RefusedRead &refusal) {
    const std::span<const std::uint8_t> ahead = bufferedAhead(fsbuf);
    if (!ahead.empty()) {
        const std::uint8_t *form = ahead.data();
        const Lead &lead = kLeads[form[0]];
        if (!isIntegerLead(lead)) return false;
        if (ahead.size() > lead.extraBytes) {
            if (!integerValue(lead, form + 1, value)) return false;
            skipBuffered(fsbuf, 1u + lead.extraBytes);
            return true;
        }
    }
    return readIntegerThroughStream(fsbuf, value, refusal);
}

bool isSmallInteger(std::int32_t n) {
    return n >= kSmallestSmallInteger && n <= kLargestSmallInteger;
}

// nil, true or false for their lead bytes, 0 for any other.
HostWord specialObject(std::uint8_t lead) {
    switch (lead) {
    case kLeadNil: return stasis::host::nilObj();
    case kLeadTrue: return stasis::host::trueObj();
    case kLeadFalse: return stasis::host::falseObj();
    default: return 0;
    }
}

}  // namespace

extern "C" std::int32_t STASIS_STDCALL StpFsbufThawInt(StasisFsbuf *fsbuf) {
    std::int32_t value = 0;
    RefusedRead refusal;
    return readInteger(fsbuf, value, refusal) ? value : 0;
}

namespace stasis::freeze {

namespace {

HostWord thaw(HostWord defaultValue, StasisFsbuf *fsbuf, RefusedRead &refusal) {
    const StreamMark start = markPosition(fsbuf);
    if (const std::span<const std::uint8_t> ahead = bufferedAhead(fsbuf); !ahead.empty()) {
        const std::uint8_t lead = ahead[0];
        if (kLeads[lead].kind == Kind::special) {
            skipBuffered(fsbuf, 1);
            return specialObject(lead);
        }
    } else {
        const std::int32_t lead = StpFsbufGetByte(fsbuf);
        if (lead < 0) {
            refusal.note(lead);
            return defaultValue;  // nothing was read; the position has not moved
        }
        if (kLeads[static_cast<std::uint8_t>(lead)].kind == Kind::special)
            return specialObject(static_cast<std::uint8_t>(lead));
        if (!returnTo(fsbuf, start)) return defaultValue;
    }
    std::int32_t value = 0;
    if (readInteger(fsbuf, value, refusal)) {
        if (isSmallInteger(value)) return stasis::host::tag(value);
        returnTo(fsbuf, start);
    }
    return defaultValue;
}

}  // namespace

HostWord thawValue(HostWord defaultValue, StasisFsbuf *fsbuf, std::int32_t &status) {
    RefusedRead refusal;
    const HostWord value = thaw(defaultValue, fsbuf, refusal);
    status = refusal.refused ? STASIS_E_LOCK : STASIS_OK;
    return value;
}

}  // namespace stasis::freeze

extern "C" HostWord STASIS_STDCALL StpFsbufThaw(HostWord defaultValue, StasisFsbuf *fsbuf) {
    std::int32_t status = STASIS_OK;
    return stasis::freeze::thawValue(defaultValue, fsbuf, status);
}
