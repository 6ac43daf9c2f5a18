/* The shared pool (Poq): several users of one database file share objects through a hashed index
 * of 1024-byte regions listed by a super-region. Every number of the pool's file structures is a
 * little-endian 32-bit word (unlike the big-endian positions of stob records), so the file
 * structures keep them as byte arrays read and written through the helpers below. Records in host
 * memory (the po record) use the host's own little-endian words.
 *
 * Fixed places in the file:
 *   35    the append lock byte (file_head.h), never written as data by the pool
 *   512   primary super-region; its first byte is also the pool writer lock, held by every add,
 *         insertion and region adjustment of the index (file_head.h); a search that reads the
 *         super-region while another handle holds it answers -7 on Windows
 * The pool's appends take the append lock under the writer lock. A region's first byte is the
 * lock of that region. */
#ifndef STASIS32V45_POOL_H
#define STASIS32V45_POOL_H

#include <stddef.h>
#include "abi.h"
#include "file_head.h"
#include "fsbuf.h"

#define STASIS_POOL_APPEND_LOCK_BYTE STASIS_APPEND_LOCK_BYTE
#define STASIS_POOL_SUPER_REGION_POS 512u
STASIS_STATIC_ASSERT(STASIS_POOL_WRITER_LOCK_BYTE == STASIS_POOL_SUPER_REGION_POS,
                     "the pool writer lock is the super-region's first byte");
/* listCapacity of the primary super-region (file offset 520) */
#define STASIS_POOL_LIST_CAPACITY_POS (STASIS_POOL_SUPER_REGION_POS + 8u)
#define STASIS_POOL_SUPER_HEAD_SIZE 32u
#define STASIS_POOL_REGION_SIZE 1024u
#define STASIS_POOL_REGION_SLOTS 251u
#define STASIS_POOL_PROBE_STEP 97u
#define STASIS_POOL_REGION_MARK0 0xDBu
#define STASIS_POOL_REGION_MARK1 0x40u
#define STASIS_POOL_SLOT_EMPTY 0u
#define STASIS_POOL_SLOT_DELETED 0xFFFFFFFFu
/* An insertion that leaves more than this many of a region's slots taken starts an adjustment. */
#define STASIS_POOL_CROWDED_SLOTS 167u
/* A super-region block stays below 64 KiB: at most this many position words after its head. */
#define STASIS_POOL_MAX_LIST_CAPACITY 16375u

#define STASIS_POOL_RECORD_SIZE 24u
#define STASIS_POOL_RECORD_MARK 0xFFu
#define STASIS_POOL_RECORD_FORM 0x14u
#define STASIS_POOL_KEY_OFFSET 16u
#define STASIS_POOL_KEY_SIZE 7u /* compared; byte 23 travels with the key uncompared */

/* Pool record states (byte 2) and po record states (poState). */
#define STASIS_POOL_STATE_CURRENT 1u
#define STASIS_POOL_STATE_REMOVED 2u
#define STASIS_POOL_STATE_APPENDED 4u
#define STASIS_PO_CURRENT 1u
#define STASIS_PO_ADDED 2u
#define STASIS_PO_REMOVED 5u
#define STASIS_PO_STALE 6u

/* Search flags of _MuStSearchInRegion and MuStSearchPoq. */
#define STASIS_POOL_ABSENT_IS_ERROR 1u
#define STASIS_POOL_FETCH 2u
#define STASIS_POOL_INSERT 4u
/* MuStUpdatePoq flag. */
#define STASIS_POOL_CHECK_ONLY 1u

#pragma pack(push, 1)

/* Head of the primary super-region at file offset 512; `listCapacity` position words follow. */
typedef struct StasisSuperRegionHead {
    uint8_t marker;             /* the host's; copied into every relocated super-region */
    uint8_t unused1[3];
    uint8_t relocatedPos[4];    /* position of the relocated super-region; 0 = none */
    uint8_t listCapacity[4];    /* position words this super-region holds (file offset 520) */
    uint8_t regionCount[4];     /* regions in use, when there is no relocated super-region */
    uint8_t generation[4];      /* raised by 1 at every region adjustment */
    uint8_t relocatedWords[4];  /* position words of the relocated super-region (low 16 bits) */
    uint8_t unused24[8];
} StasisSuperRegionHead;

/* Head of a relocated super-region, appended by a region adjustment; read as the current one. */
typedef struct StasisRelocatedSuperRegionHead {
    uint8_t marker;          /* copy of the primary's marker */
    uint8_t sizeClass;       /* the block is as long as this class's bound */
    uint8_t zero2[6];
    uint8_t listCapacity[4]; /* = regionCount */
    uint8_t regionCount[4];
    uint8_t generation[4];   /* 1 */
    uint8_t zero20[12];
} StasisRelocatedSuperRegionHead;

/* A region of the index: 251 entry slots probed with step 97. */
typedef struct StasisPoolRegion {
    uint8_t mark[2];      /* 0xDB 0x40 */
    uint8_t zero2[2];
    uint8_t slotCount[4]; /* 251 */
    uint8_t probeStep[4]; /* 97 */
    uint8_t zero12[8];
    uint8_t slots[STASIS_POOL_REGION_SLOTS][4]; /* 0 empty, 0xFFFFFFFF deleted, else a record position */
} StasisPoolRegion;

/* The pool record, appended at the end of the file and followed by the object's value record. */
typedef struct StasisPoolRecord {
    uint8_t mark;         /* 0xFF */
    uint8_t form;         /* 0x14 */
    uint8_t state;        /* 4 appended, 1 current, 2 removed */
    uint8_t user;         /* user number of the appender */
    uint8_t version[4];   /* 1 when appended */
    uint8_t zero8[4];
    uint8_t valuePos[4];  /* 0 in the file; a po record's image keeps the value record's position */
    uint8_t key[STASIS_POOL_KEY_SIZE];
    uint8_t keyExtra;     /* travels with the key, not compared */
} StasisPoolRecord;

/* The po record: the host byte object through which the host names one pooled object. */
typedef struct StasisPoRecord {
    StasisPoolRecord image; /* the pool record as the host knows it */
    uint32_t poolPos;       /* file position of the pool record; 0 = none */
    uint8_t poState;
    uint8_t unused29[3];
    uint16_t cacheRow;      /* 1-based place of the host's copy in the cache */
    uint16_t cacheCol;
} StasisPoRecord;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisSuperRegionHead) == 32, "super-region head is 32 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, relocatedPos) == 4, "relocatedPos at 4");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, listCapacity) == 8, "listCapacity at 8");
STASIS_STATIC_ASSERT(STASIS_POOL_LIST_CAPACITY_POS ==
                         STASIS_POOL_SUPER_REGION_POS + offsetof(StasisSuperRegionHead, listCapacity),
                     "listCapacity at file offset 520");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, regionCount) == 12, "regionCount at 12");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, generation) == 16, "generation at 16");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, relocatedWords) == 20, "relocatedWords at 20");
STASIS_STATIC_ASSERT(offsetof(StasisSuperRegionHead, unused24) == 24, "unused24 at 24");

STASIS_STATIC_ASSERT(sizeof(StasisRelocatedSuperRegionHead) == 32, "relocated head is 32 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisRelocatedSuperRegionHead, sizeClass) == 1, "sizeClass at 1");
STASIS_STATIC_ASSERT(offsetof(StasisRelocatedSuperRegionHead, listCapacity) == 8, "listCapacity at 8");
STASIS_STATIC_ASSERT(offsetof(StasisRelocatedSuperRegionHead, regionCount) == 12, "regionCount at 12");
STASIS_STATIC_ASSERT(offsetof(StasisRelocatedSuperRegionHead, generation) == 16, "generation at 16");
STASIS_STATIC_ASSERT(offsetof(StasisRelocatedSuperRegionHead, zero20) == 20, "zero20 at 20");

STASIS_STATIC_ASSERT(sizeof(StasisPoolRegion) == STASIS_POOL_REGION_SIZE, "region is 1024 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRegion, slotCount) == 4, "slotCount at 4");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRegion, probeStep) == 8, "probeStep at 8");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRegion, slots) == 20, "slots at 20");

STASIS_STATIC_ASSERT(sizeof(StasisPoolRecord) == STASIS_POOL_RECORD_SIZE, "pool record is 24 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, state) == 2, "state at 2");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, user) == 3, "user at 3");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, version) == 4, "version at 4");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, zero8) == 8, "zero8 at 8");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, valuePos) == 12, "valuePos at 12");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, key) == STASIS_POOL_KEY_OFFSET, "key at 16");
STASIS_STATIC_ASSERT(offsetof(StasisPoolRecord, keyExtra) == 23, "keyExtra at 23");

STASIS_STATIC_ASSERT(sizeof(StasisPoRecord) == 36, "po record is 36 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisPoRecord, poolPos) == 24, "poolPos at 24");
STASIS_STATIC_ASSERT(offsetof(StasisPoRecord, poState) == 28, "poState at 28");
STASIS_STATIC_ASSERT(offsetof(StasisPoRecord, cacheRow) == 32, "cacheRow at 32");
STASIS_STATIC_ASSERT(offsetof(StasisPoRecord, cacheCol) == 34, "cacheCol at 34");

/* Little-endian words of the pool's file structures. */
static inline uint32_t StasisLoadLE32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void StasisStoreLE32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Hashes and reading the index (docs/pool.md) --------------------------------------------- */

/* The region hash and the slot hash of a record image's key bytes 18 to 22 (bytes 16, 17 and 23
 * never change them). `record` is a 24-byte record image, such as a po record's body. */
uint32_t STASIS_STDCALL CalcRegionHash(const StasisPoolRecord *record);
uint32_t STASIS_STDCALL CalcStobHash(const StasisPoolRecord *record);

/* Reads the current super-region (the relocated one when the primary names one) into a heap block
 * and stores its address at *result, or null on failure. The caller frees the block (the C
 * runtime's free). 0, a positioning status, -1 short read or a damaged super-region, -16 a null
 * argument, -40 no memory. C convention. */
int32_t STASIS_CDECL _ReadSuperRegion(StasisFsbuf *fsbuf, void **result);

/* Searches the region image `region` for the key of po record `po`, reading pool records through
 * the database's Fsbuf. Flags: 1 absent is an error, 2 fetch the found record into the po record,
 * 4 insertion. The slot index 0..250, or -1 (short read, damaged region), -16 (a database or po
 * record the pool cannot use), -41 (absent with flag 1, present with flag 4, no slot on the
 * probe path). C convention. */
int32_t STASIS_CDECL _MuStSearchInRegion(HostWord po, HostWord database, const StasisPoolRegion *region,
                                         uint32_t flags);

/* ---- Search, add and update (docs/pool.md) ---------------------------------------------------- *
 * MuSt* return a signed 16-bit status sign-extended to 32 bits. */

/* Finds (flags 1, 2) or inserts (flag 4) the po record's key in the pool index. 0 or a status. */
int32_t STASIS_STDCALL MuStSearchPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array,
                                     uint32_t flags);
/* Appends the po record's pool record and the database Fzbuf's content as its value record, then
 * inserts it into the index. `align` (a power of two) rounds the value's length before its size
 * class is chosen. 0 or a status. */
int32_t STASIS_STDCALL MuStAddPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array,
                                  uint32_t align);
/* Compares the po record with its pool record in the file: 0 unchanged, 1 refreshed (the cache
 * then holds the po record), 2 removed, 3 the record now carries another key; or a status. Flag 1
 * checks only. */
int32_t STASIS_STDCALL MuStUpdatePoq(HostWord descriptor, HostWord po, HostWord database, HostWord cache,
                                     HostWord array, uint32_t flags);
/* Hands the host its cached copy of the object in `result`'s first slot: 0; 1 the po record is
 * not current; 2 no current copy in the cache; or a status. */
int32_t STASIS_STDCALL MuStPo(HostWord descriptor, HostWord po, HostWord array, HostWord cache,
                              HostWord result);
/* Does nothing; always 0. */
int32_t STASIS_STDCALL MuStCompress(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Doubles the number of regions and rehashes every live entry (docs/pool-adjustment.md). */
int32_t STASIS_STDCALL MuStAdjustRegions(HostWord descriptor, HostWord database, HostWord array);
/* Appends the po record's pool record at the end of the database file. 0 or a status. C
 * convention. */
int32_t STASIS_CDECL _AddStob(HostWord database, HostWord po);
/* Stores `value` at the po record's place in the cache, when that place exists. C convention. */
void STASIS_CDECL _PoqCache(HostWord descriptor, HostWord cache, HostWord po, HostWord value);

#ifdef __cplusplus
}
#endif

#endif
