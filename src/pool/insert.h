// The insertion path of the index search (flag 4): under the writer lock of the index
// (writer_lock.h), the region is locked, read, given the po record's pool position in the slot
// the search found, written back and unlocked; an insertion that leaves the region crowded then
// runs the region adjustment under the same writer lock.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::pool {

// Enters po.poolPos into the region at `regionPos`, using `region` as the read buffer. 0 or a
// status: -7 the region's lock byte is held elsewhere, -1 a short read or a damaged region, -2 a
// short write, -16 the po record has no pool position to enter, -41 the key is present or the
// probe path has no free slot. On success `taken` is the number of taken slots afterwards.
std::int32_t insertIntoRegion(StasisPoRecord &po, StasisFsbuf *fsbuf, std::uint32_t regionPos,
                              StasisPoolRegion &region, std::uint32_t flags, std::uint32_t &taken);

// After a successful insertion that left more than 167 slots taken, runs the region adjustment;
// the caller holds the writer lock. Its result does not change the insertion's.
void adjustIfCrowded(std::int32_t status, std::uint32_t taken, StasisFsbuf *fsbuf);

// MuStSearchPoq, for a caller that may hold the writer lock already (`writerLockHeld`: MuStAddPoq, which
// takes it before its append). Without it, an insertion takes the writer lock itself (-7 when another
// process holds it).
std::int32_t searchPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array, std::uint32_t flags,
                       bool writerLockHeld);

}  // namespace stasis::pool
