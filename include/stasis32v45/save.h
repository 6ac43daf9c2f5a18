/* The save (primitive 275): bringing the stob records of the database file in line with the stob
 * table in memory, in two passes with the save-state byte of the file head between them.
 *
 * Byte 15 of the file head holds the save state:
 *   0x57 'W'  pass 1 is on disk: every record that carries D names its current value at the new
 *             position of its pair (altPosNew under O, else valPosNew);
 *   0x46 'F'  the last pass is on disk: every record is committed;
 *   0x43 'C'  selector 105 wrote records that hide the alternate versions. */
#ifndef STASIS32V45_SAVE_H
#define STASIS32V45_SAVE_H

#include "abi.h"
#include "file_head.h" /* the save-state byte and its values */
#include "stoc.h"

/* Selectors of StpStasisSave (only the low 16 bits of the operand count). */
enum StasisSaveSelector {
    STASIS_SAVE_ENTRY_ZERO = 0,   /* rewrite the record of stob 0 only */
    STASIS_SAVE_TWO_PASS = 3,     /* pass 1, 0x57, pass 2, 0x46 */
    STASIS_SAVE_PROMOTE = 4,      /* as 3, then the alternate versions become the primary ones */
    STASIS_SAVE_PASS1 = 101,      /* pass 1 alone: 1 when it failed, else 0 */
    STASIS_SAVE_PASS2 = 102,      /* pass 2 alone: 1 when it failed, else 0 */
    STASIS_SAVE_DROP = 104,       /* drop the alternate versions */
    STASIS_SAVE_CLEAN = 105       /* records that hide the alternate versions, then 0x43 */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Saves the table `stoc` (with the cached nested tables) by `selector`. 0 on success or a negative
 * status (-16 for an unknown selector, Fsbuf and record-write statuses); selectors 101 and 102
 * answer 0 or 1. */
int32_t STASIS_STDCALL StpStasisSave(StasisStoc *stoc, uint32_t selector);

/* Pass 1, a walk callback: for a stob with V and D, moves it to the alternate pair under mode U
 * (stob flag O, mode H) and writes its record, which then names both positions and carries D.
 * 0 or a record-write status. `fsbuf` is not used. */
int32_t STASIS_STDCALL Save1(StasisStoc *stoc, int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf);
/* Pass 2, a walk callback: for a stob with V and D, exchanges the two positions of its pair (the
 * alternate one under O), clears D and writes the record. 0 or a record-write status. */
int32_t STASIS_STDCALL Save2(StasisStoc *stoc, int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf);

#ifdef __cplusplus
}
#endif

#endif
