/*
 * Keeps one module-wide context word, 0 at load, replaced by each set.
 */
#include "host/call_context.h"

namespace stasis::host {

namespace {
HostWord lastContext = 0;
}

HostWord callContext() { return lastContext; }
void setCallContext(HostWord context) { lastContext = context; }

}  // namespace stasis::host
