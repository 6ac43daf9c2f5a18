// The debug output line: captured by a sink when a test installs one, otherwise handed to the
// system's debug output.
#include <mutex>  // std::lock_guard

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/spin_lock.h"

namespace stasis::platform {

namespace {

// The sink and its context change together, so one lock guards both.
SpinLock sinkLock;
DebugSink currentSink = nullptr;
void *currentContext = nullptr;

}  // namespace

void setDebugSink(DebugSink sink, void *context) {
    const std::lock_guard guard(sinkLock);
    currentSink = sink;
    currentContext = context;
}

void debugOutput(const char *line) {
    if (line == nullptr) line = "";
    DebugSink sink = nullptr;
    void *context = nullptr;
    {
        const std::lock_guard guard(sinkLock);
        sink = currentSink;
        context = currentContext;
    }
    // Called outside the lock, so that a sink may itself write debug output.
    if (sink != nullptr) {
        sink(context, line);
    } else {
        backend::writeSystemDebugLine(line);
    }
}

}  // namespace stasis::platform
