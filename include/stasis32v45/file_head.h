/* The 32-byte head of a database file and the lock bytes of the library's protocols.
 *
 * The host creates the head with the file; the library writes only the save-state byte (the save,
 * primitive 275) and the recorded length (StpFsbufMisc sub-command 12), and a compress copies the
 * head as it stands. Positions are big-endian like every other position of the file; the recorded
 * length is little-endian. Bytes not named below are 0.
 *
 *   0..3    magic "STDB"
 *   4..7    position of the root table's entry-0 stob record
 *   15      save state: 0x57 while a save commits, 0x46 when it is done, 0x43 after selector 105
 *   20..23  recorded file length
 *
 * The lock bytes are one-byte range locks of the operating system, taken without waiting. Processes
 * and hosts that share a file agree through them, so the file protocol fixes two of them on data
 * positions; a host may take them itself with StpFsbufLock:
 *
 *   35   append lock        whoever holds it owns the end of the file: value writes and blob stores
 *                           of a shared table (mode M), the stob records they append, and the
 *                           pool's add and region adjustment (under the pool's writer lock). Never
 *                           written as data: the head ends at 32 and a reference database starts
 *                           its records at 64.
 *   512  pool writer lock   the first byte of the pool's primary super-region (pool.h), held by
 *                           every add, insertion and region adjustment of the pool index for its
 *                           whole run
 *
 * Windows locks refuse other handles' reads of the locked bytes: a read that needs a held byte
 * answers -7 (try again), and the buffered reads stop short of a lock byte they do not need.
 * The save lock is the library's own: it lies past 4 GiB, beyond the last position a 32-bit word
 * names, where no read or write of data ever goes; it is reached with 64-bit lock offsets.
 *
 *   save lock           held by a save of a shared table for its whole run, so that two saves of
 *                       one file never interleave (save.h); a host takes it by file handle with
 *                       control command "sl" (commands.h)
 *
 * README holds the table of every lock byte, its takers and their order. */
#ifndef STASIS32V45_FILE_HEAD_H
#define STASIS32V45_FILE_HEAD_H

#include <stddef.h>
#include "abi.h"

#define STASIS_FILE_HEAD_SIZE 32u
#define STASIS_FILE_MAGIC "STDB" /* four bytes, without the terminating 0 */

#define STASIS_SAVE_STATE_OFFSET 15u
#define STASIS_SAVE_STATE_COMMITTING 0x57u /* 'W': pass 1 is on disk */
#define STASIS_SAVE_STATE_FINISHED 0x46u   /* 'F': every record is committed */
#define STASIS_SAVE_STATE_CLEAN 0x43u      /* 'C': records that hide the alternate versions */

#define STASIS_RECORDED_LENGTH_OFFSET 20u

#define STASIS_APPEND_LOCK_BYTE 35u
#define STASIS_POOL_WRITER_LOCK_BYTE 512u /* the pool's primary super-region's first byte */
#define STASIS_LOCK_BYTES_BASE 0x100000000ull /* 4 GiB: one past the last data position */
#define STASIS_SAVE_LOCK_BYTE (STASIS_LOCK_BYTES_BASE + 2u)

#pragma pack(push, 1)

typedef struct StasisFileHead {
    char magic[4];                /* "STDB" */
    uint8_t rootRecordPos[4];     /* big-endian */
    uint8_t unused8[7];
    uint8_t saveState;            /* STASIS_SAVE_STATE_* */
    uint8_t unused16[4];
    uint8_t recordedLength[4];    /* little-endian */
    uint8_t unused24[8];
} StasisFileHead;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisFileHead) == STASIS_FILE_HEAD_SIZE, "file head is 32 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, magic) == 0, "magic at 0");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, rootRecordPos) == 4, "rootRecordPos at 4");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, unused8) == 8, "unused8 at 8");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, saveState) == STASIS_SAVE_STATE_OFFSET, "saveState at 15");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, unused16) == 16, "unused16 at 16");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, recordedLength) == STASIS_RECORDED_LENGTH_OFFSET,
                     "recordedLength at 20");
STASIS_STATIC_ASSERT(offsetof(StasisFileHead, unused24) == 24, "unused24 at 24");
/* The append lock lies past the head; the save lock beyond every position of data. */
STASIS_STATIC_ASSERT(STASIS_APPEND_LOCK_BYTE >= STASIS_FILE_HEAD_SIZE, "append lock past the head");
STASIS_STATIC_ASSERT(STASIS_SAVE_LOCK_BYTE > 0xFFFFFFFFull, "save lock past the data");

#endif
