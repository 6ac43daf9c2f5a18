// The region adjustment as the pool's other writers call it: under byte 512, which they hold
// already (see writer_lock.h).
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::pool {

// Doubles the regions of the pool in the file behind `fsbuf` and rehashes its live entries. The
// caller holds byte 512. 0 or a status (docs/pool-adjustment.md).
std::int32_t adjustRegionsHoldingWriterLock(StasisFsbuf *fsbuf);

}  // namespace stasis::pool
