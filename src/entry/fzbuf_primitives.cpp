#include "entry/primitive_adapters.h"
#include "freeze/reader.h"

namespace stasis::freeze {

using host::PrimitiveCall;

// The default handed back when no frozen value stands at the position is the status record, so
// the host can tell "no value" from every value. A read refused by another handle's lock fails the
// primitive with -7 in `code`: the host tries again, rather than take the value for missing.
HostWord primitiveThaw(const PrimitiveCall &call) {
    std::int32_t status = STASIS_OK;
    const HostWord value = thawValue(host::wordOf(call.status), call.targetRecord<StasisFsbuf>(), status);
    if (status != STASIS_OK) call.status->code = static_cast<std::int16_t>(status);
    return value;
}

HostWord primitivePutByte(const PrimitiveCall &call) {
    StpFzbufPutByte(call.targetRecord<StasisFzbuf>(),
                    static_cast<std::uint32_t>(host::intOperand(call.operandA)));
    return call.receiver;
}

// A small integer in place of the byte object is refused with -16 rather than silently
// appending nothing, which would leave the host's encoding short without a word.
HostWord primitivePutHuge(const PrimitiveCall &call) {
    if (host::isSmallInteger(call.operandA)) {
        call.status->code = STASIS_E_BAD_ARGUMENT;
        return call.receiver;
    }
    StpFzbufPutHuge(call.targetRecord<StasisFzbuf>(), call.operandA);
    return call.receiver;
}

HostWord primitiveTransaction(const PrimitiveCall &call) {
    return host::resultInt16(StpFzbufFTCtrl(call.status, call.targetRecord<StasisFzbuf>(),
                                            static_cast<std::uint32_t>(host::intOperand(call.operandA))));
}

HostWord primitiveFreeze(const PrimitiveCall &call) {
    return host::resultTruth(
        static_cast<std::uint32_t>(StpFzbufFreeze(call.targetRecord<StasisFzbuf>(), call.operandA)));
}

}  // namespace stasis::freeze
