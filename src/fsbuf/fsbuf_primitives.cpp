// Primitives 257-260 and 277. They report failure only through their result: the status comes
// back as a tagged integer and `code` stays 0.
#include "fsbuf/fsbuf_primitives.h"

namespace stasis::fsbuf {

namespace {

StasisFsbuf *fsbufOf(const host::PrimitiveCall &call) { return call.targetRecord<StasisFsbuf>(); }

}  // namespace

HostWord putBytePrimitive(const host::PrimitiveCall &call) {
    const auto byte = static_cast<std::uint32_t>(host::intOperand(call.operandA));
    return host::resultInt32(StpFsbufPutByte(fsbufOf(call), byte));
}

HostWord getBytePrimitive(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetByte(fsbufOf(call)));
}

HostWord putObjectPrimitive(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufPutObject(fsbufOf(call), call.operandA));
}

HostWord getObjectPrimitive(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetObject(fsbufOf(call), call.operandA));
}

HostWord getUniqPrimitive(const host::PrimitiveCall &call) {
    return host::resultInt16(StpFsbufGetUniq(fsbufOf(call), call.operandA));
}

}  // namespace stasis::fsbuf
