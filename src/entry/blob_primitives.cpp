/*
 * Adapters of primitives 278 to 284: each takes the receiver's Stoc through targetRecord, untags
 * the stob index and passes it with the second operand. Index and handle come in swapped order:
 * the index is operandB and the file handle or byte object is operandA, except in the one-operand
 * size and empty-blob calls, where the index is operandA. Stores and copies answer through
 * resultTruth, the size through resultInt32 and the comparison through resultInt16.
 */
#include "entry/primitive_adapters.h"
#include "blob/blobs.h"

namespace stasis::stoc {

using host::intOperand;
using host::PrimitiveCall;
using host::resultInt16;
using host::resultInt32;
using host::resultTruth;

namespace {

StasisStoc *stocOf(const PrimitiveCall &call) { return call.targetRecord<StasisStoc>(); }

// A file handle travels as a tagged integer.
std::uint32_t handleOperand(HostWord operand) { return static_cast<std::uint32_t>(intOperand(operand)); }

// Reinterprets the operation's 1 or 0 as unsigned for resultTruth; both values keep their number.
std::uint32_t truth(std::int32_t result) { return static_cast<std::uint32_t>(result); }

}  // namespace

HostWord primitivePutBlob(const PrimitiveCall &call) {
    return resultTruth(truth(
        StpStocAtFiPutBlob(stocOf(call), intOperand(call.operandB), handleOperand(call.operandA))));
}

HostWord primitiveGetBlob(const PrimitiveCall &call) {
    return resultTruth(truth(
        StpStocAtFiGetBlob(stocOf(call), intOperand(call.operandB), handleOperand(call.operandA))));
}

HostWord primitiveGetBlobSize(const PrimitiveCall &call) {
    return resultInt32(StpStocAtFiGetBlobSize(stocOf(call), intOperand(call.operandA)));
}

// The comparison's negative "could not compare" answers go to resultInt16 as they are.
HostWord primitiveCompareBlob(const PrimitiveCall &call) {
    return resultInt16(
        StpStocAtFiCompareBlob(stocOf(call), intOperand(call.operandB), handleOperand(call.operandA)));
}

HostWord primitivePutNullBlob(const PrimitiveCall &call) {
    return resultTruth(truth(StpStocAtFiPutNullBlob(stocOf(call), intOperand(call.operandA))));
}

// The byte object goes through as the raw host word, not untagged, because the operation reads its
// header.
HostWord primitiveBlobToMem(const PrimitiveCall &call) {
    return resultTruth(
        truth(StpStocAtFiBlobToMem(stocOf(call), intOperand(call.operandB), call.operandA)));
}

HostWord primitivePutMemBlob(const PrimitiveCall &call) {
    return resultTruth(
        truth(StpStocAtFiPutMemBlob(stocOf(call), intOperand(call.operandB), call.operandA)));
}

}  // namespace stasis::stoc
