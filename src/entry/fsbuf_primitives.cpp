// Primitives 257-260 and 277. They report failure only through their result: the status comes
// back as a tagged integer and `code` stays 0.

#include "entry/primitive_adapters.h"

namespace stasis::fsbuf {

namespace {

StasisFsbuf *fsbufOf(const host::PrimitiveCall &call) { return call.targetRecord<StasisFsbuf>(); }

}  // namespace

HostWord primitivePutByte(const host::PrimitiveCall &call) {
    const auto byte = static_cast<std::uint32_t>(host::intOperand(call.operandA));
    return host::resultInt32(StpFsbufPutByte(fsbufOf(call), byte));
}

HostWord primitiveGetByte(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetByte(fsbufOf(call)));
}

HostWord primitivePutObject(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufPutObject(fsbufOf(call), call.operandA));
}

HostWord primitiveGetObject(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetObject(fsbufOf(call), call.operandA));
}

HostWord primitiveGetUniq(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetUniq(fsbufOf(call), call.operandA));
}

}  // namespace stasis::fsbuf
