// Linked with the library's objects, a case may wrap the file operations or set a debug sink.
#include "fault_injection.h"
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {

void resetPlatformTestState() { stasis::test::resetPlatformTestState(); }

}  // namespace stasis::fsbuf::test
