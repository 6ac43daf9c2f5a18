// StpPrim1Glue: the one entry through which the host runs every user primitive.

#include "host/host_object.h"
#include "host/call_context.h"
#include "entry/primitive_table.h"

using namespace stasis::host;

extern "C" HostWord STASIS_STDCALL StpPrim1Glue(HostWord receiver, HostWord context,
                                                HostWord operandD, HostWord operandC,
                                                HostWord operandB, HostWord operandA,
                                                HostWord number) {
    // An untagged number word counts as 0. Numbers up to 256 (compared unsigned) touch nothing.
    const auto primitive = isSmallInteger(number) ? static_cast<std::uint32_t>(untag(number)) : 0u;
    if (primitive <= 256) return nilObj();

    PrimitiveCall call{
        .receiver = receiver,
        .context = context,
        .status = record<StasisStatusRecord>(slot(receiver, 1)),
        .target = slot(receiver, 2),
        .operandA = operandA,
        .operandB = operandB,
        .operandC = operandC,
        .operandD = operandD,
    };
    call.status->code = STASIS_OK;
    setCallContext(context);

    HostWord result = receiver;
    if (PrimitiveOperation operation = operationFor(primitive)) result = operation(call);

    // The operation may have written the code through another reference to the same record (a
    // Stoc's status word), so read it back from memory.
    return call.status->code != STASIS_OK ? context : result;
}
