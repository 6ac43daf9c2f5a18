// The shipped binary has no test adjustments to put back: its file operations are the system's.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {

void resetPlatformTestState() {}

}  // namespace stasis::fsbuf::test
