// How processes that share a pool keep its index whole.
//
// The index is the super-region (offset 512, possibly relocated) and the regions it lists. Three
// operations change it: an insertion (MuStSearchPoq with flag 4, also run by MuStAddPoq), the
// append of a pool record (MuStAddPoq) and the region adjustment (MuStAdjustRegions), which reads
// every old region, rehashes the live entries into twice as many new regions appended at the end of
// the file, and then points the super-region at them. An insertion that lands in an old region
// after the adjustment has read that region would be written to dead space and be lost from the
// index. Checking the generation word after the insertion does not close the gap (the insertion may
// land between the adjustment's read of its region and the generation's rise), and the adjustment
// cannot lock the old regions one by one without holding them together with the writer lock.
//
// The protocol: the pool writer lock (layout/file_head.h) guards the whole index.
//
//  1. Every operation that writes the index (an insertion, an add, an adjustment) first takes
//     the writer lock, once, without waiting; if another process holds it the operation returns
//     -7 before it has read or written anything, and the caller tries again.
//  2. Under the writer lock an insertion reads the super-region and its region, takes the
//     region's lock byte (kept for processes that still rely on it; under rule 1 it is never
//     contended), writes the region back and releases the region byte. An add takes the append
//     lock under the writer lock for its append and releases it before the insertion. An
//     adjustment takes the append lock under the writer lock for its appends. The append lock
//     and a region byte are never held together.
//  3. When an insertion leaves its region more than two-thirds full it runs the adjustment
//     before it lets the writer lock go, under the lock it already holds.
//  4. The writer lock is released last, after every write of the index has reached the file.
//
// Why no insertion is lost: insertions and adjustments hold the writer lock exclusively, so they
// are ordered in time. An insertion before an adjustment has written its region back before the
// adjustment reads any region; an insertion after it reads the super-region the adjustment rewrote,
// and so inserts into a new region. There is no third case.
//
// Why nothing deadlocks or livelocks although the writer lock is held together with the append lock
// or a region byte: no call ever waits for a lock. A refused lock makes the call release what it
// holds (the guards below) and return -7, so no process ever waits while holding something another
// needs, and no cycle of waiting processes can form. The holder of the writer lock never meets a
// refusal from another pool writer either: region bytes and (within the pool) the append lock are
// taken only under the writer lock. Whoever holds the writer lock therefore finishes its operation;
// some process always makes progress. Only writers outside the pool (value and blob writes of a
// shared Stoc) take the append lock without the writer lock; they wait for nothing and let go after
// one append, so an adjustment that meets them fails with -7 (the insertion that started it still
// succeeds) and the next insertion into an over-full region starts it again.
//
// Why adjustments are not starved: with the append under the writer lock, no pool add can hold the
// append lock while an insertion that needs an adjustment holds the writer lock, so the adjustment
// finds the append lock free and the region that asked for it does not go on filling up towards "no
// free slot".
//
// Readers (searches without flag 4, updates) take no lock. The adjustment never changes an old
// region and writes the super-region last, so a reader sees either the old index or the new one.
#pragma once

#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "image/append_lock.h"
#include "layout/file_head.h"

namespace stasis::pool {

inline constexpr layout::LockOffset kWriterLockByte = layout::kPoolWriterLockByte;

// The writer lock held from a successful take() to the end of the scope, or a stand-in that takes
// nothing when the caller already holds it.
class WriterLock {
public:
    // `alreadyHeld`: the calling operation took the writer lock itself and keeps it.
    WriterLock(StasisFsbuf *fsbuf, bool alreadyHeld) : lock_(fsbuf, kWriterLockByte), alreadyHeld_(alreadyHeld) {}

    // 0, or -7 when another handle holds the byte.
    std::int32_t take() { return alreadyHeld_ ? STASIS_OK : lock_.take(); }

private:
    stoc::ByteLock lock_;
    bool alreadyHeld_;
};

}  // namespace stasis::pool
