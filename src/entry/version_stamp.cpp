// The version, in the binary as text: a host that loaded the library reads it from the file to
// tell which library it has. The export list is fixed, so the version travels as data, not as an
// entry. `used` keeps the linker from dropping it, since no code refers to it.
#include "stasis32v45/version.h"

extern "C" {
[[gnu::used]] const char stasis32v45VersionStamp[] = STASIS32V45_VERSION_STAMP STASIS32V45_VERSION;
}
