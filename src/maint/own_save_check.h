// Before a shared save that finds W set in its own mode (a save of this process that failed
// after its 0x57 marker, now repeated): is the file still as that save left it?
//
// W says only what this process did. Meanwhile another process may have opened the file, which
// finishes the interrupted save, and started a save of its own that stopped between its passes:
// the file is at 0x57 again, and the records of that save carry D. A repeated save that went
// ahead would rewrite those records from this process's memory and mark the file 0x46, turning
// the other save's values half back. The save-state byte cannot tell whose 0x57 it is; the
// records can. Every stob record this process knows is read from the file and must be one that
// its own interrupted save can have left there:
//
//   a stob still dirty in memory (D): pass 1 wrote its record and pass 2 did not commit it, so the
//     record names the same committed members (valPos, and altPos in a 20-byte block) and the
//     same O. Its new member may differ (a store after the failed save may have moved it).
//   a stob not dirty in memory: its record is as memory says, or as it was before one of the
//     passes that may have lost its write-back (the Fsbuf counts a failed write-back as written):
//     pass 2 (D set, the pair exchanged back) and pass 3 (O set, primary and alternate exchanged
//     back), or both.
//
// Any other record was written by another process since: the save answers -9, writes nothing,
// and the host opens the database again. The check reads every record, one read each; it runs
// only for a repeated save of a shared table.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::maint {

// Walk callback (AllFiDo): 0 when the stob's record is one that this process's own save can have
// left; -9 when it is not; -1 when it cannot be read (-7 when another handle's lock refused the
// read). Stobs without V or without a record pass.
std::int32_t STASIS_STDCALL CheckOwnSaveRecord(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block,
                                               StasisFsbuf *fsbuf);

}  // namespace stasis::maint
