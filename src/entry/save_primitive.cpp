/*
 * Bridges primitive 275 to StpStasisSave, untagging the selector operand and answering the signed
 * result as a tagged integer.
 */
#include "entry/primitive_adapters.h"
#include "stasis32v45.h"

namespace stasis::maint {

HostWord primitiveSave(const host::PrimitiveCall &call) {
    const auto selector = static_cast<std::uint32_t>(host::intOperand(call.operandA));
    return host::resultInt32(StpStasisSave(call.targetRecord<StasisStoc>(), selector));
}

}  // namespace stasis::maint
