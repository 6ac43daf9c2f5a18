// The debug output line: captured by a sink when a test installs one, otherwise handed to the
// system's debug output.
#include "platform/backend.h"
#include "platform/platform.h"

namespace stasis::platform {

namespace {

// The library is called from one thread at a time, so the sink needs no lock.
DebugSink currentSink = nullptr;
void *currentContext = nullptr;

}  // namespace

void setDebugSink(DebugSink sink, void *context) {
    currentSink = sink;
    currentContext = context;
}

void debugOutput(const char *line) {
    if (line == nullptr) line = "";
    if (currentSink != nullptr) {
        currentSink(currentContext, line);
    } else {
        backend::writeSystemDebugLine(line);
    }
}

}  // namespace stasis::platform
