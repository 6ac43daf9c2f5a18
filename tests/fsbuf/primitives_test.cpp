// Primitives 257-260 and 277 through StpPrim1Glue, as the host calls them: the receiver holds the
// status record and the Fsbuf; statuses come back as tagged integers with `code` left at 0.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

using refhost::tagged;

class FsbufPrimitives : public FsbufTest {
protected:
    void SetUp() override {
        fsbuf = bound(16);
        status = host.statusRecord();
        receiver = host.receiver(status, objectOf(fsbuf));
        context = host.contextObject();
    }

    HostWord call(std::uint32_t number, HostWord operandA = 0) {
        return StpPrim1Glue(receiver, context, 0, 0, 0, operandA, tagged(static_cast<std::int32_t>(number)));
    }
    std::int16_t code() const { return refhost::recordOf<StasisStatusRecord>(status)->code; }

    StasisFsbuf *fsbuf = nullptr;
    HostWord status = 0;
    HostWord receiver = 0;
    HostWord context = 0;
};

TEST_F(FsbufPrimitives, BytesGoOutAndComeBackAsTaggedIntegers) {
    // The byte is the low 8 bits of the untagged operand.
    EXPECT_EQ(call(257, tagged(0x141)), tagged(0));
    EXPECT_EQ(call(257, tagged(-1)), tagged(0));
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), "A\xFF");

    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
    EXPECT_EQ(call(258), tagged('A'));
    EXPECT_EQ(call(258), tagged(0xFF));
    // The end of the data is an ordinary result, not a failure of the primitive.
    EXPECT_EQ(call(258), tagged(STASIS_E_BAD_ARGUMENT));
    EXPECT_EQ(code(), 0);
}

TEST_F(FsbufPrimitives, ObjectsAndUniqsMoveThroughTheReceiversFsbuf) {
    EXPECT_EQ(call(259, host.byteObject(std::string("\x00\x01\x02\x03\x04\x05\x06", 7))), tagged(0));
    EXPECT_EQ(call(259, host.byteObject(std::string(16, 'z'))), tagged(0));
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 0), 0);

    const HostWord uniq = host.byteObject(8);
    EXPECT_EQ(call(277, uniq), tagged(0));
    EXPECT_EQ(std::string(refhost::recordOf<char>(uniq), 7), std::string("\x06\x05\x04\x03\x02\x01\x00", 7));
    const HostWord rest = host.byteObject(16);
    EXPECT_EQ(call(260, rest), tagged(0));
    EXPECT_EQ(std::string(refhost::recordOf<char>(rest), 16), std::string(16, 'z'));

    EXPECT_EQ(call(260, host.byteObject(1)), tagged(STASIS_E_READ));
    EXPECT_EQ(call(277, host.byteObject(9)), tagged(STASIS_E_BAD_ARGUMENT));
    EXPECT_EQ(call(259, tagged(5)), tagged(STASIS_E_BAD_ARGUMENT));
    EXPECT_EQ(code(), 0);
}

}  // namespace
}  // namespace stasis::fsbuf::test
