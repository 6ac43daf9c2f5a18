/*
 * Linked with the library's objects: forwards the live-chunk count and the platform reset to the
 * platform layer and fault injection.
 */
#include "fault_injection.h"
#include "freeze_probe.h"
#include "platform/platform.h"

namespace stasis::test::freeze_probe {

std::optional<std::int64_t> liveChunks() { return platform::liveChunkCount(); }

void resetPlatformTestState() { stasis::test::resetPlatformTestState(); }

}  // namespace stasis::test::freeze_probe
