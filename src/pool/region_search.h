// Searching one region image for a key: open addressing from the slot hash, step 97, as many
// probes as the region has slots.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::pool {

// The slot index (0..250) or a negative status: -1 a pool record could not be read or the
// region's slot count is 0 or above 251; -41 absent with flag 1, present with flag 4, or no slot
// on the probe path.
std::int32_t searchInRegion(StasisPoRecord &po, StasisFsbuf *fsbuf, const StasisPoolRegion &region,
                            std::uint32_t flags);

// Slots that hold a record position (neither empty nor deleted).
std::uint32_t takenSlots(const StasisPoolRegion &region);

}  // namespace stasis::pool
