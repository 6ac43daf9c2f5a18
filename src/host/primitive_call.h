// What an operation of the primitive entry sees of one call, and the result forms that turn its
// native result into a host value.
#pragma once

#include <cstdint>

#include "host/binding.h"
#include "host/host_object.h"
#include "stasis32v45.h"

namespace stasis::host {

struct PrimitiveCall {
    HostWord receiver;
    HostWord context;
    StasisStatusRecord *status;  // the receiver's first slot
    HostWord target;             // the receiver's second slot: an Fsbuf, an Fzbuf or a Stoc
    HostWord operandA;           // the host's last operand
    HostWord operandB;
    HostWord operandC;
    HostWord operandD;

    template <typename Record>
    Record *targetRecord() const {
        return record<Record>(target);
    }
};

// Operand forms: "int" untags by an arithmetic shift; "raw" is the word as it came.
inline std::int32_t intOperand(HostWord w) { return untag(w); }

// Result forms.
inline HostWord resultInt32(std::int32_t r) { return tag(r); }
inline HostWord resultInt16(std::int32_t r) { return tag(static_cast<std::int16_t>(r)); }
inline HostWord resultTruth(std::uint32_t r) { return r != 0 ? trueObj() : falseObj(); }

}  // namespace stasis::host
