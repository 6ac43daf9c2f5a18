#include "host_fixture.h"

#include "entry/module_reset.h"

namespace stasis::test {

BoundHost::BoundHost() {
    host::resetModuleState();
    host.bind();
}

BoundHost::~BoundHost() { host::resetModuleState(); }

}  // namespace stasis::test
