// The region adjustment as the pool's other writers call it: under the writer lock, which they hold
// already (see writer_lock.h).
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::pool {

// Doubles the regions of the pool in the file behind `fsbuf` and rehashes its live entries. The
// caller holds the writer lock. 0 or a status (docs/pool-adjustment.md).
std::int32_t adjustRegionsHoldingWriterLock(StasisFsbuf *fsbuf);

}  // namespace stasis::pool
