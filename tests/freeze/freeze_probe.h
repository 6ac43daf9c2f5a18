// What the freeze fixture can see of the library beyond its exports. Linked with the library's
// objects (freeze_probe_objects.cpp), it counts the chunks the library has allocated and not
// freed, and puts back the platform layer's test adjustments; driving the shipped binary
// (freeze_probe_shipped.cpp) it can do neither: the binary keeps its counts to itself and its
// platform layer has nothing adjusted.
#pragma once

#include <cstdint>
#include <optional>

namespace stasis::test::freeze_probe {

// Chunks allocated and not yet freed, where the suite can count them.
std::optional<std::int64_t> liveChunks();
// The system's file operations, no injected allocation failures, no debug sink.
void resetPlatformTestState();

}  // namespace stasis::test::freeze_probe
