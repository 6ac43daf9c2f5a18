/*
 * Each test case reloads the library before its host binds, and releases it at the end.
 */
#include "host_fixture.h"

#include "library_under_test.h"

namespace stasis::test {

BoundHost::BoundHost() {
    freshLibrary();
    host.bind();
}

BoundHost::~BoundHost() { releaseLibrary(); }

}  // namespace stasis::test
