/*
 * Turns host primitive calls into stob-table operations on the receiver's Stoc record. Each
 * adapter untags its integer operands and calls one operation with the Stoc from stocOf. It
 * answers the result as a host truth value, a tagged integer or the operation's raw host word.
 */
#include "entry/primitive_adapters.h"
#include "stasis32v45.h"

namespace stasis::stoc {

using host::intOperand;
using host::PrimitiveCall;

namespace {

StasisStoc *stocOf(const PrimitiveCall &call) { return call.targetRecord<StasisStoc>(); }

// Operand A of primitive 266: true names the mode word, false the table flags, anything else is a
// tagged stob index.
std::int32_t flagTarget(HostWord operand) {
    if (operand == host::trueObj()) return STASIS_FL_TARGET_MODE;
    if (operand == host::falseObj()) return STASIS_FL_TARGET_TABLE;
    // Any operand other than the true and false objects goes through intOperand as a stob index.
    return intOperand(operand);
}

}  // namespace

HostWord primitiveFl(const PrimitiveCall &call) {
    return host::resultTruth(static_cast<std::uint32_t>(
        StpFl(call.status, stocOf(call), flagTarget(call.operandA), call.operandB)));
}

HostWord primitiveAtFi(const PrimitiveCall &call) {
    // The operation's host word is answered as it stands, without tagging.
    return StpStocAtFi(stocOf(call), intOperand(call.operandA));
}

HostWord primitiveAtFiPut(const PrimitiveCall &call) {
    // Operand roles swap here: B is the index and A the stored value, and the primitive answers
    // its receiver.
    StpStocAtFiPut(stocOf(call), intOperand(call.operandB), call.operandA);
    return call.receiver;
}

// Operand D reaches the operation as its unused last argument.
HostWord primitiveCacheCtrl(const PrimitiveCall &call) {
    // Operand B passes as a raw host word, while C and D are untagged and reinterpreted as
    // unsigned.
    return StpStocCacheCtrl(stocOf(call), intOperand(call.operandA), call.operandB,
                            static_cast<std::uint32_t>(intOperand(call.operandC)),
                            static_cast<std::uint32_t>(intOperand(call.operandD)));
}

HostWord primitiveSetPosStob(const PrimitiveCall &call) {
    return host::resultTruth(
        static_cast<std::uint32_t>(StpStocSetPosStob(stocOf(call), intOperand(call.operandA))));
}

HostWord primitiveFreezeValueAtFi(const PrimitiveCall &call) {
    return host::resultTruth(
        static_cast<std::uint32_t>(StpStocFreezeValueAtFi(stocOf(call), intOperand(call.operandA))));
}

HostWord primitiveFreeze(const PrimitiveCall &call) {
    return host::resultInt32(StpStocFreeze(stocOf(call), intOperand(call.operandA)));
}

HostWord primitiveThawNumbers(const PrimitiveCall &call) {
    return host::resultInt32(StpStocThawNumbers(stocOf(call)));
}

HostWord primitiveThawStobs(const PrimitiveCall &call) {
    return host::resultInt32(StpStocThawStobs(stocOf(call)));
}

}  // namespace stasis::stoc
