// The primitive entry: number decoding, the status code, the context object and the result forms.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host/call_context.h"
#include "entry/primitive_table.h"
#include "host_fixture.h"

namespace {

using namespace stasis::host;
using refhost::tagged;

// Builds a status record, a 64-byte buffer target, a receiver holding both, and a context. call
// passes operands d, c, b, a ahead of the number, in the order the glue takes them.
class Dispatch : public stasis::test::BoundHost {
protected:
    HostWord status = host.statusRecord();
    HostWord target = host.fsbufObject(64);
    HostWord receiver = host.receiver(status, target);
    HostWord context = host.contextObject();
    // A reference into the status object's record, so tests set and read the same code the library
    // sees.
    StasisStatusRecord &record = *refhost::recordOf<StasisStatusRecord>(status);

    HostWord call(HostWord number, HostWord d = 0, HostWord c = 0, HostWord b = 0, HostWord a = 0) {
        return StpPrim1Glue(receiver, context, d, c, b, a, number);
    }
};

TEST_F(Dispatch, NumbersUpTo256AndUntaggedWordsAnswerNilAndTouchNothing) {
    // The call with tagged 300, a number with no operation, leaves earlierContext as the call
    // context. Every later word, 256 or below or untagged, must answer nil, keep code -5 and leave
    // that context in place.
    HostWord earlierContext = host.contextObject();
    StpPrim1Glue(receiver, earlierContext, 0, 0, 0, 0, tagged(300));
    const HostWord numbers[] = {0u, 2u, 0x1000u, tagged(257) - 1, tagged(0), tagged(1),
                                tagged(255), tagged(256)};
    for (HostWord number : numbers) {
        record.code = -5;
        EXPECT_EQ(call(number), host.nil()) << std::hex << number;
        EXPECT_EQ(record.code, -5) << std::hex << number;
        EXPECT_EQ(callContext(), earlierContext) << std::hex << number;
    }
}

TEST_F(Dispatch, NumbersWithoutAnOperationClearCodeSetContextAndAnswerTheReceiver) {
    const std::int32_t numbers[] = {285, 1000, INT32_MAX >> 1, -1, -300, INT32_MIN >> 1};
    for (std::int32_t number : numbers) {
        record.code = -5;
        setCallContext(0);
        EXPECT_EQ(call(tagged(number)), receiver) << number;
        EXPECT_EQ(record.code, 0) << number;
        EXPECT_EQ(callContext(), context) << number;
    }
}

// Table entries whose run is null are treated like numbers that have no operation.
TEST_F(Dispatch, PrimitivesNotYetBuiltBehaveAsNumbersWithoutAnOperation) {
    for (const Primitive &p : primitives()) {
        if (p.run != nullptr) continue;
        record.code = -5;
        EXPECT_EQ(call(tagged(static_cast<std::int32_t>(p.number))), receiver) << p.name;
        EXPECT_EQ(record.code, 0) << p.name;
    }
}

// What a test operation saw of its call.
struct Seen {
    // Starts at 1 so that a code cleared to 0 before the operation runs is visible.
    std::int16_t codeOnEntry = 1;
    HostWord contextOnEntry = 0;
    PrimitiveCall call{};
};
// These are globals because recordingOperation is a plain function with no captures; each test
// sets codeToLeave and resultToGive before calling.
Seen seen;
std::int16_t codeToLeave = 0;
HostWord resultToGive = 0;

HostWord recordingOperation(const PrimitiveCall &call) {
    seen.codeOnEntry = call.status->code;
    seen.contextOnEntry = callContext();
    seen.call = call;
    // Written through the target's own reference to the record, as a Stoc's status word would.
    refhost::recordOf<StasisStatusRecord>(refhost::objectSlot(call.receiver, 1))->code = codeToLeave;
    return resultToGive;
}

TEST_F(Dispatch, OperationSeesClearedCodeTheContextAndOperandsInHostOrder) {
    ScopedPrimitiveOverride override(270, recordingOperation);
    codeToLeave = 0;
    resultToGive = tagged(7);
    // A nonzero code set beforehand shows that dispatch clears it before the operation runs.
    record.code = -19;
    EXPECT_EQ(call(tagged(270), 0xD0, 0xC0, 0xB0, 0xA0), tagged(7));
    EXPECT_EQ(seen.codeOnEntry, 0);
    EXPECT_EQ(seen.contextOnEntry, context);
    EXPECT_EQ(seen.call.receiver, receiver);
    EXPECT_EQ(seen.call.target, target);
    EXPECT_EQ(seen.call.status, &record);
    EXPECT_EQ(seen.call.operandA, 0xA0u);
    EXPECT_EQ(seen.call.operandB, 0xB0u);
    EXPECT_EQ(seen.call.operandC, 0xC0u);
    EXPECT_EQ(seen.call.operandD, 0xD0u);
}

// Once the operation leaves a nonzero code, the dispatcher answers the context whatever the
// result, and the code stays in the record.
TEST_F(Dispatch, AFailedOperationAnswersTheContextWhateverItsResultForm) {
    ScopedPrimitiveOverride override(266, recordingOperation);
    codeToLeave = STASIS_E_NOT_IN_USE;
    for (HostWord result : {host.trueObject(), host.falseObject(), receiver, tagged(-16)}) {
        resultToGive = result;
        EXPECT_EQ(call(tagged(266)), context);
        EXPECT_EQ(record.code, STASIS_E_NOT_IN_USE);
    }
}

TEST_F(Dispatch, ResultFormsTagTruncateAndTranslate) {
    struct Case {
        HostWord actual;
        HostWord expected;
    };
    // resultInt32 gives 2r + 1 modulo 2^32, so 0x7FFFFFFF becomes 0xFFFFFFFF and 0x80000000
    // becomes 1. resultInt16 keeps the low 16 bits as a signed value, so 0x8000 becomes -32768.
    // resultTruth answers true for any nonzero value.
    const Case cases[] = {
        {resultInt32(0), 1u},
        {resultInt32(-16), 0xFFFFFFE1u},  // 2 * -16 + 1 = -31
        {resultInt32(0x7FFFFFFF), 0xFFFFFFFFu},  // 2r+1 modulo 2^32
        {resultInt32(static_cast<std::int32_t>(0x80000000u)), 1u},
        {resultInt16(0x12345), tagged(0x2345)},  // only the low 16 bits are kept
        {resultInt16(0x8000), tagged(-32768)},
        {resultInt16(-16), tagged(-16)},
        {resultTruth(0), host.falseObject()},
        {resultTruth(0x100), host.trueObject()},
    };
    for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(intOperand(tagged(-5)), -5);
    EXPECT_EQ(intOperand(0x10u), 8) << "the tag bit is not examined";
}

}  // namespace
