/* Records that the host allocates and the library reads and writes in place. Every record is
 * packed, little-endian, with its layout asserted field by field. */
#ifndef STASIS32V45_RECORDS_H
#define STASIS32V45_RECORDS_H

#include <stddef.h>
#include "abi.h"

#pragma pack(push, 1)

/* Status record: the receiver's first slot and a Stoc's `status` word; a 20-byte host byte object. */
typedef struct StasisStatusRecord {
    int16_t code;            /* status of the last primitive: 0 success, negative failure */
    uint16_t mode;           /* mode flags O Y W D N U M T H (and 0x0040: no store check) */
    uint32_t blockCounts[4]; /* statistics filled by compress */
} StasisStatusRecord;


/* Table header: a 38-byte host byte object describing one stob table's counts and geometry. */
typedef struct StasisTableHeader {
    int32_t posCount;        /* indices 1..posCount are in use */
    uint32_t reserved1;      /* the host's */
    int32_t posCountFrozen;  /* positive count as last frozen or thawed */
    int32_t negCount;        /* indices -2..-(negCount+1) are in use */
    uint32_t reserved4;      /* the host's */
    int32_t negCountFrozen;  /* negative count as last thawed */
    uint16_t tableFlags;     /* 0x0001 entry 0 in use, 0x0002 entry -1 in use */
    uint16_t version;        /* layout version of the table image, 0 or 1 */
    int16_t directCount;     /* P, the page size */
    uint16_t shift;          /* log2 P */
    uint16_t mask;           /* P - 1 */
    int16_t negThreshold;    /* -P */
    uint16_t blockSize;      /* bytes of a stob block after its flag word: 12 or 20 */
} StasisTableHeader;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisStatusRecord) == 20, "status record is 20 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisStatusRecord, code) == 0, "code at 0");
STASIS_STATIC_ASSERT(offsetof(StasisStatusRecord, mode) == 2, "mode at 2");
STASIS_STATIC_ASSERT(offsetof(StasisStatusRecord, blockCounts) == 4, "blockCounts at 4");

STASIS_STATIC_ASSERT(sizeof(StasisTableHeader) == 38, "table header is 38 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, posCount) == 0, "posCount at 0");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, posCountFrozen) == 8, "posCountFrozen at 8");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, negCount) == 12, "negCount at 12");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, negCountFrozen) == 20, "negCountFrozen at 20");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, tableFlags) == 24, "tableFlags at 24");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, version) == 26, "version at 26");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, directCount) == 28, "directCount at 28");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, shift) == 30, "shift at 30");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, mask) == 32, "mask at 32");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, negThreshold) == 34, "negThreshold at 34");
STASIS_STATIC_ASSERT(offsetof(StasisTableHeader, blockSize) == 36, "blockSize at 36");

/* Word numbers of a Stoc, a host pointer object read as 32-bit words. From word 8 on, page number
 * k has four words: 8+4k the block page of indices >= 0, 8+4k+1 the block page of indices < 0,
 * 8+4k+2 and 8+4k+3 the value pages of the same two sides. */
enum StasisStocWord {
    STASIS_STOC_STATUS = 0,
    STASIS_STOC_HEADER = 1,
    STASIS_STOC_FSBUF = 2,
    STASIS_STOC_FZBUF = 3,
    STASIS_STOC_PAGES = 8
};

/* The host's store-check routine: (object stored into, value stored), the caller removes the
 * arguments. */
typedef void(STASIS_CDECL *StasisStoreCheckFn)(HostWord object, HostWord value);

/* The binding block that the host's InitUPrimIF fills: nine platform words. Words 1, 2 and 6 are
 * the host's and never read by the library; word 8 is the library's own and always holds its
 * store-check forwarder. */
typedef struct UPrimIF {
    uintptr_t storeCheck;     /* 0: StasisStoreCheckFn, or 0 for "no store check" */
    uintptr_t reserved1;      /* 1 */
    uintptr_t reserved2;      /* 2 */
    uintptr_t nilObj;         /* 3 */
    uintptr_t trueObj;        /* 4 */
    uintptr_t falseObj;       /* 5 */
    uintptr_t reserved6;      /* 6 */
    uintptr_t wellKnown;      /* 7: table of well-known objects; byte 360 holds the array class object */
    uintptr_t storeCheckHook; /* 8: the library's forwarder */
} UPrimIF;

STASIS_STATIC_ASSERT(sizeof(UPrimIF) == 9 * sizeof(uintptr_t), "binding block is nine words");
STASIS_STATIC_ASSERT(offsetof(UPrimIF, nilObj) == 3 * sizeof(uintptr_t), "nilObj is word 3");
STASIS_STATIC_ASSERT(offsetof(UPrimIF, wellKnown) == 7 * sizeof(uintptr_t), "wellKnown is word 7");
STASIS_STATIC_ASSERT(offsetof(UPrimIF, storeCheckHook) == 8 * sizeof(uintptr_t), "hook is word 8");

/* The host's entry that fills the block, exported by the host module as "InitUPrimIF@4". */
typedef void(STASIS_STDCALL *StasisInitUPrimIFFn)(UPrimIF *block);

#endif
