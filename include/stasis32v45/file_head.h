/* The 32-byte head of a database file and the append lock byte, which no record may hold.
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
 * Byte 35 is the append lock, a one-byte range lock of the operating system taken without waiting:
 * whoever holds it owns the end of the file. Value writes and blob stores of a shared table (mode
 * M) take it, and so do the pool's add and region adjustment, under the pool's writer lock (byte
 * 512, pool.h). Windows locks block other handles' reads and writes of the locked byte, so it is
 * never part of a record: a new reference database starts its first record at 64. */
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
/* The lock bytes lie outside the head. */
STASIS_STATIC_ASSERT(STASIS_APPEND_LOCK_BYTE >= STASIS_FILE_HEAD_SIZE, "append lock past the head");

#endif
