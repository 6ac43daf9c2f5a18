#include "entry/primitive_adapters.h"
#include "fsbuf/fsbuf.h"
#include "stasis32v45.h"

namespace stasis::maint {

namespace {

// The operand must be an Fsbuf record: a byte object that holds the head and the buffer its head
// claims. Anything else would send the copy outside the host object.
bool isFsbufRecord(HostWord operand) {
    if (operand == 0 || !host::isByteObject(operand)) return false;
    const std::uint32_t size = host::objectSize(operand);
    if (size < STASIS_FSBUF_HEAD_SIZE) return false;
    return fsbuf::capacityOf(host::record<StasisFsbuf>(operand)) <= size - STASIS_FSBUF_HEAD_SIZE;
}

}  // namespace

HostWord primitiveCompress(const host::PrimitiveCall &call) {
    if (!isFsbufRecord(call.operandA)) return host::resultInt32(STASIS_E_BAD_ARGUMENT);
    return host::resultInt32(
        StpStasisCompress(call.targetRecord<StasisStoc>(), host::record<StasisFsbuf>(call.operandA)));
}

}  // namespace stasis::maint
