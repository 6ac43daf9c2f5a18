// White-box suites link the library's objects; a case starts from the module state at load.
#include "library_under_test.h"

#include "entry/module_reset.h"

namespace stasis::test {

void freshLibrary() { host::resetModuleState(); }
void releaseLibrary() { host::resetModuleState(); }

}  // namespace stasis::test
