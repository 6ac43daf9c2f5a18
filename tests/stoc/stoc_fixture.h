// A bound reference host with an open database's status record and a context object, and the
// means to build tables and call the stob-table primitives on them as the host does.
#pragma once

#include <cstdint>

#include "host_fixture.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"

namespace stasis::test {

class StocTest : public BoundHost {
protected:
    // A table of page size P and block stride 16 or 24 working with this fixture's status record.
    refhost::TableBuilder makeTable(std::uint16_t pageSize, std::uint16_t stride);

    // Runs primitive `number` on `table`'s table object with the operands in the host's order
    // (A last) and returns the answer.
    HostWord primitive(const refhost::TableBuilder &table, std::int32_t number, HostWord a = 0,
                       HostWord b = 0, HostWord c = 0, HostWord d = 0);

    static StasisStoc *stocOf(const refhost::TableBuilder &table) {
        return refhost::recordOf<StasisStoc>(table.stoc());
    }
    static StasisStobBlock &blockOf(const refhost::TableBuilder &table, std::int32_t fi) {
        return *fi2fb(stocOf(table), fi);
    }

    StasisStatusRecord &record() { return *refhost::recordOf<StasisStatusRecord>(status); }

    HostWord status = host.statusRecord(STASIS_MODE_O);
    HostWord context = host.contextObject();
};

}  // namespace stasis::test
