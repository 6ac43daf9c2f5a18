// The table of user primitives 257 to 284, one entry per number. An entry without an operation
// behaves as a number without one: the call returns the receiver.
#pragma once

#include <cstdint>
#include <span>

#include "host/primitive_call.h"
#include "stasis32v45/commands.h"

namespace stasis::host {

inline constexpr std::uint32_t kFirstPrimitive = STASIS_PRIM_FIRST;
inline constexpr std::uint32_t kLastPrimitive = STASIS_PRIM_LAST;

using PrimitiveOperation = HostWord (*)(const PrimitiveCall &call);

struct Primitive {
    std::uint32_t number;
    const char *name;
    PrimitiveOperation run;  // nullptr until the operation is built
};

std::span<const Primitive> primitives();

// The operation that runs for `number`, or nullptr when there is none.
PrimitiveOperation operationFor(std::uint32_t number);

// Replaces the operation of one primitive while it lives. Tests use it to drive the entry's
// result and failure handling through an operation of their own.
class ScopedPrimitiveOverride {
public:
    ScopedPrimitiveOverride(std::uint32_t number, PrimitiveOperation operation);
    ~ScopedPrimitiveOverride();
    ScopedPrimitiveOverride(const ScopedPrimitiveOverride &) = delete;
    ScopedPrimitiveOverride &operator=(const ScopedPrimitiveOverride &) = delete;

private:
    std::uint32_t number_;
    PrimitiveOperation previous_;
};

}  // namespace stasis::host
