/*
 * Builds tables bound to the fixture's status record and calls primitives through the host's glue.
 */
#include "stoc_fixture.h"

namespace stasis::test {

refhost::TableBuilder StocTest::makeTable(std::uint16_t pageSize, std::uint16_t stride) {
    return refhost::TableBuilder(host, pageSize, stride,
                                 {status, host.fsbufObject(256), host.fzbufObject(64)});
}

// Operands go in reversed, D first and A last, followed by the tagged primitive number.
HostWord StocTest::primitive(const refhost::TableBuilder &table, std::int32_t number, HostWord a,
                             HostWord b, HostWord c, HostWord d) {
    return StpPrim1Glue(table.tableObject(), context, d, c, b, a, refhost::tagged(number));
}

}  // namespace stasis::test
