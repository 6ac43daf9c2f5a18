/*
 * Shipped-binary stubs: no chunk count, so leak checks are skipped; nothing to reset.
 */
#include "freeze_probe.h"

namespace stasis::test::freeze_probe {

std::optional<std::int64_t> liveChunks() { return std::nullopt; }

void resetPlatformTestState() {}

}  // namespace stasis::test::freeze_probe
