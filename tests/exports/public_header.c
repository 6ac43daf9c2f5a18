/* The public header is C as well as C++: a host written in C includes it. Compiling this file is
 * the check; it holds no code. */
#include "stasis32v45.h"

STASIS_STATIC_ASSERT(STASIS_MISC_VM_OPEN == 0x6F76, "a command code is first + 256 * second");
STASIS_STATIC_ASSERT(STASIS_PRIM_LAST - STASIS_PRIM_FIRST + 1 == 28, "28 primitives");
