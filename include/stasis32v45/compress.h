/* The compress (primitive 276): a compacted copy of a database in a second file, holding the
 * committed state only.
 *
 * The target, from offset 0:
 *   0     the 32-byte file head of the source, byte for byte (save-state byte and recorded length
 *         included; the host rewrites what it keeps there, such as the root record's position)
 *   32    the stob records of every stob in use, in walk order (each table's entries before the
 *         entries of the tables nested in them): FF, form, valPos, 0, 0, flags | R, and in the
 *         20-byte form 0, 0. A record that would cross a 512-byte boundary starts at the next
 *         one instead; the skipped bytes are zero.
 *   then  the value records, one per stob in use, in the same order and packed: a byte copy of
 *         the committed record (FD, class c, ruffBounds[c] data bytes rounded up to even), or
 *         for a nested table a fresh image whose positions are those of the target. */
#ifndef STASIS32V45_COMPRESS_H
#define STASIS32V45_COMPRESS_H

#include "abi.h"
#include "fsbuf.h"
#include "stoc.h"

/* The blockCounts of a status record after a compress: the value records copied for the stobs of
 * the tables using that record, by their copied data length L. */
enum StasisCompressCounter {
    STASIS_COMPRESS_UP_TO_256 = 0,  /* L <= 256 */
    STASIS_COMPRESS_UP_TO_512 = 1,  /* 256 < L <= 512 */
    STASIS_COMPRESS_UP_TO_1024 = 2, /* 512 < L <= 1024 */
    STASIS_COMPRESS_ABOVE_1024 = 3  /* L > 1024 */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the compacted copy of the table `stoc` (its Fsbuf is the source, only read) and of its
 * cached nested tables into `target`, from offset 0; the target is not truncated. On success the
 * stob blocks describe the target: recPos and valPos are target positions, valPosNew (and the
 * alternate pair of 20-byte blocks) 0, D and O clear. 0, or a negative status: -1 the source
 * cannot deliver a record, -2 a nested table's image cannot be written, -6 the target cannot take
 * a record, -8 a nested table (stob flag F) is not cached, -9 a stob holds a value not committed
 * (stob flag D, here or in a cached nested table), -16 the target is the source, -29 a stob
 * without a value position or whose value record is not one (mark, class 0 or a class not in use),
 * -40 no memory to keep the blocks, or a positioning status. The checks that need no file run
 * before anything is written; after a later failure every block is put back as it was, so the
 * table goes on describing the source. */
int32_t STASIS_STDCALL StpStasisCompress(StasisStoc *stoc, StasisFsbuf *target);

/* The three passes, walk callbacks called with the target as `fsbuf`. 0 or a negative status. */
/* Pass 1: gives the stob its committed position (valPosNew when it has none yet, or when it is
 * dirty while mode W says a save is committing), clears D and O
 * and the other positions, and reserves its stob record at the target's end (zero padding first
 * when the record would cross a 512-byte boundary); recPos names it. */
int32_t STASIS_STDCALL Compress1(StasisStoc *stoc, int32_t fi, StasisStobBlock *block, StasisFsbuf *target);
/* Pass 2: writes the stob's value record at the target's position (a copy of the committed one,
 * or a fresh image of the nested table) and makes its position valPos. */
int32_t STASIS_STDCALL Compress2(StasisStoc *stoc, int32_t fi, StasisStobBlock *block, StasisFsbuf *target);
/* Pass 3: writes the stob record at recPos: valPos, flags without D and O, every other position 0. */
int32_t STASIS_STDCALL Compress3(StasisStoc *stoc, int32_t fi, StasisStobBlock *block, StasisFsbuf *target);

#ifdef __cplusplus
}
#endif

#endif
