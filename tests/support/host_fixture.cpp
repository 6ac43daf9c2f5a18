#include "host_fixture.h"

#include "host/module_state.h"

namespace stasis::test {

BoundHost::BoundHost() {
    host::resetModuleState();
    host.bind();
}

BoundHost::~BoundHost() { host::resetModuleState(); }

}  // namespace stasis::test
