/* The stob table (Stoc): the Stoc's words, the page directory, the stob blocks, the stob and mode
 * flag bits, and the exports that address, validate, walk, read and write single entries, apply
 * flag expressions, freeze a table into the database file and thaw it back.
 *
 * A Stoc is a host pointer object read as 32-bit words: four record words, four words reserved to
 * the host, then the page directory. The table header (StasisTableHeader, records.h) holds the
 * counts and the geometry. Stob blocks live in byte-object pages of P blocks; the cached values in
 * pointer-object pages of P slots. */
#ifndef STASIS32V45_STOC_H
#define STASIS32V45_STOC_H

#include <stddef.h>
#include "abi.h"
#include "fsbuf.h"
#include "fzbuf.h"
#include "records.h"

#pragma pack(push, 1)

/* The fixed words of a Stoc. The page directory follows at word STASIS_STOC_PAGES. */
typedef struct StasisStoc {
    HostWord status;      /* the status record, the same one as the receiver's first slot */
    HostWord header;      /* the table header */
    HostWord fsbuf;       /* the Fsbuf record of the database file */
    HostWord fzbuf;       /* the Fzbuf record used for freezing */
    HostWord reserved[4]; /* the host's; never read by the library */
} StasisStoc;

/* One page number k of the directory: words 8+4k .. 8+4k+3 of the Stoc. */
typedef struct StasisStocPage {
    HostWord blocksNonNegative; /* block page of indices >= 0 */
    HostWord blocksNegative;    /* block page of indices < 0 */
    HostWord valuesNonNegative; /* value page of indices >= 0 */
    HostWord valuesNegative;    /* value page of indices < 0 */
} StasisStocPage;

/* A stob block of a table whose blockSize is 12 (a 16-byte stride). It is also the leading part
 * of a 20-byte block, so code that touches only these fields serves both sizes. */
typedef struct StasisStobBlock {
    uint8_t flags;      /* stob flags R F D O W U C V */
    uint8_t unused[3];  /* never read or written by the library */
    uint32_t recPos;    /* file position of the stob record; 0 = not written yet */
    uint32_t valPos;    /* committed position of the value record, primary pair; 0 = none */
    uint32_t valPosNew; /* position written since the last save, primary pair; 0 = none */
} StasisStobBlock;

/* A stob block of a table whose blockSize is 20 (a 24-byte stride): the primary pair and the
 * alternate pair. */
typedef struct StasisStobBlockAlt {
    uint8_t flags;
    uint8_t unused[3];
    uint32_t recPos;
    uint32_t valPos;
    uint32_t valPosNew;
    uint32_t altPos;    /* committed position, alternate pair */
    uint32_t altPosNew; /* new position, alternate pair */
} StasisStobBlockAlt;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisStoc) == STASIS_STOC_PAGES * 4, "directory follows the fixed words");
STASIS_STATIC_ASSERT(offsetof(StasisStoc, status) == STASIS_STOC_STATUS * 4, "status is word 0");
STASIS_STATIC_ASSERT(offsetof(StasisStoc, header) == STASIS_STOC_HEADER * 4, "header is word 1");
STASIS_STATIC_ASSERT(offsetof(StasisStoc, fsbuf) == STASIS_STOC_FSBUF * 4, "fsbuf is word 2");
STASIS_STATIC_ASSERT(offsetof(StasisStoc, fzbuf) == STASIS_STOC_FZBUF * 4, "fzbuf is word 3");
STASIS_STATIC_ASSERT(offsetof(StasisStoc, reserved) == 16, "reserved words 4-7");

STASIS_STATIC_ASSERT(sizeof(StasisStocPage) == 16, "a directory entry is four words");
STASIS_STATIC_ASSERT(offsetof(StasisStocPage, blocksNonNegative) == 0, "word 8+4k");
STASIS_STATIC_ASSERT(offsetof(StasisStocPage, blocksNegative) == 4, "word 8+4k+1");
STASIS_STATIC_ASSERT(offsetof(StasisStocPage, valuesNonNegative) == 8, "word 8+4k+2");
STASIS_STATIC_ASSERT(offsetof(StasisStocPage, valuesNegative) == 12, "word 8+4k+3");

STASIS_STATIC_ASSERT(sizeof(StasisStobBlock) == 16, "12-byte block after the flag word");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlock, flags) == 0, "flags at 0");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlock, unused) == 1, "three unused bytes at 1");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlock, recPos) == 4, "recPos at 4");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlock, valPos) == 8, "valPos at 8");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlock, valPosNew) == 12, "valPosNew at 12");

STASIS_STATIC_ASSERT(sizeof(StasisStobBlockAlt) == 24, "20-byte block after the flag word");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, flags) == 0, "flags at 0");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, unused) == 1, "three unused bytes at 1");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, recPos) == 4, "recPos at 4");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, valPos) == 8, "valPos at 8");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, valPosNew) == 12, "valPosNew at 12");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, altPos) == 16, "altPos at 16");
STASIS_STATIC_ASSERT(offsetof(StasisStobBlockAlt, altPosNew) == 20, "altPosNew at 20");

/* Stob flags, the bits of a block's flag byte. R, F, D, O, W and U are stored with the stob's
 * record; C and V live only in memory. */
enum StasisStobFlag {
    STASIS_STOB_R = 0x01, /* no meaning inside the library; set in every stored stob record */
    STASIS_STOB_F = 0x02, /* the value is a nested table */
    STASIS_STOB_D = 0x04, /* dirty since the last save */
    STASIS_STOB_O = 0x08, /* positions are the alternate pair */
    STASIS_STOB_W = 0x10, /* no meaning inside the library */
    STASIS_STOB_U = 0x20, /* the stob holds a blob */
    STASIS_STOB_C = 0x40, /* the value is cached in the value slot */
    STASIS_STOB_V = 0x80  /* the entry is in use */
};

/* Mode flags, the bits of the status record's `mode`. */
enum StasisModeFlag {
    STASIS_MODE_O = 0x0001,              /* the database is open */
    STASIS_MODE_Y = 0x0002,              /* read-only */
    STASIS_MODE_W = 0x0004,              /* dirty stobs are read from the new member of their pair */
    STASIS_MODE_D = 0x0008,              /* something changed */
    STASIS_MODE_N = 0x0010,              /* a freeze transaction is open */
    STASIS_MODE_U = 0x0020,              /* values are frozen into the alternate pair */
    STASIS_MODE_NO_STORE_CHECK = 0x0040, /* no store check after storing a stob value */
    STASIS_MODE_M = 0x0080,              /* several users */
    STASIS_MODE_T = 0x0100,              /* markers read from the file are verified */
    STASIS_MODE_H = 0x0200               /* set by save while mode U is set */
};

/* Table flags, the bits of the header's `tableFlags`. */
enum StasisTableFlag {
    STASIS_TABLE_S = 0x0001, /* entry 0 is in use */
    STASIS_TABLE_K = 0x0002  /* entry -1 is in use */
};

/* Targets of StpFl other than a stob index. */
#define STASIS_FL_TARGET_MODE ((int32_t)0x7FFFFFFF)
#define STASIS_FL_TARGET_TABLE ((int32_t)0x7FFFFFFE)

#ifdef __cplusplus
extern "C" {
#endif

/* The walk's callback: called for each visited entry with the Stoc that holds it, its index, its
 * stob block and the Fsbuf handed to the walk. A negative result ends the whole walk. Standard
 * convention, like every entry of the library. */
typedef int32_t(STASIS_STDCALL *StasisFiDoCallback)(StasisStoc *stoc, int32_t fi,
                                                     StasisStobBlock *block, StasisFsbuf *fsbuf);

/* ---- Index addressing ------------------------------------------------------------------------ */

/* 1 if `fi` is in use; otherwise sets the status code to -18 and returns 0. */
int32_t STASIS_STDCALL checkFix(StasisStoc *stoc, int32_t fi);
/* The stob block of `fi` (a StasisStobBlockAlt when blockSize is 20). Does not validate `fi`. */
StasisStobBlock *STASIS_STDCALL fi2fb(StasisStoc *stoc, int32_t fi);
/* With `value` 0: the content of fi's value slot. Otherwise stores `value` there, runs the host's
 * store check unless the value needs none, and returns 0. Does not validate `fi`. */
HostWord STASIS_STDCALL fi2val(StasisStoc *stoc, int32_t fi, HostWord value);
/* Walks every entry in use: 0, 1..posCount, -1, -2..-(negCount+1); nested tables (stob flags V, F
 * and C) are walked before the entry that holds them when bit 0 of `descend` is set. Returns the
 * number of callback calls at the top level, or the first negative callback result. */
int32_t STASIS_STDCALL AllFiDo(StasisStoc *stoc, StasisFiDoCallback callback, StasisFsbuf *fsbuf,
                               uint32_t descend);

/* ---- Entry access (primitives 267 to 270) ---------------------------------------------------- */

/* The cached value of `fi`, or 0 with the status code set (-18, -19 or -8). */
HostWord STASIS_STDCALL StpStocAtFi(StasisStoc *stoc, int32_t fi);
/* Stores `value` as fi's cached value and marks the stob in use, cached and dirty. Returns 0; a
 * refusal is reported in the status code (-3, -19, -18). */
int32_t STASIS_STDCALL StpStocAtFiPut(StasisStoc *stoc, int32_t fi, HostWord value);
/* Reads, stores or drops fi's cached value by `selector` (StasisCacheSelector, commands.h; low
 * 16 bits: 0 to 5); returns a host value. `extra` is not used. */
HostWord STASIS_STDCALL StpStocCacheCtrl(StasisStoc *stoc, int32_t fi, HostWord value,
                                         uint32_t selector, uint32_t extra);
/* Positions the Stoc's Fsbuf just past the head of fi's value record. Returns 1 when the stob
 * holds a nested table, else 0; failures set the status code (-18, -29, Fsbuf codes). In strict
 * mode (T) the head is read first: -29 unless it is 0xFD with a class from 1 to 217. */
int32_t STASIS_STDCALL StpStocSetPosStob(StasisStoc *stoc, int32_t fi);

/* ---- Freezing into the file (primitives 271 and 272) ----------------------------------------- *
 * Value record: FD, size class c, then ruffBounds[c] bytes: the stored bytes, an end mark DD when
 * they do not fill the area, then filler. Stob record: FF, form, valPos, valPosNew, 0, flags, and
 * altPos, altPosNew in the 20-byte form. Table image: FE, 1, table flags, 0, the counts twice,
 * one stob record position per entry in walk order. Numbers big-endian. See docs/tables.md. */

/* Writes the Stoc's Fzbuf content as fi's new value (valPosNew, or altPosNew under mode U) to the
 * Stoc's Fsbuf and sets stob flag D: the written value is what the next save commits. 1 when
 * written and the stob holds a nested table, 0 when written otherwise; 0 with `code` -18 (fi not
 * in use), -7 (shared mode: another handle holds the append lock or the record; try again) or -2
 * (any other failure of the write). A failed write clears D: the committed value stays current. */
int32_t STASIS_STDCALL StpStocFreezeValueAtFi(StasisStoc *stoc, int32_t fi);
/* The same, writing to `fsbuf`. */
int32_t STASIS_STDCALL StpStocFreezeValueAtFiFsbuf(StasisStoc *stoc, int32_t fi, StasisFsbuf *fsbuf);
/* Writes `fzbuf`'s content as a value record over the one at `oldPosition` when it fits its class,
 * else appended (class of the length rounded up to `alignment`). Returns the record's position,
 * or 0 with `status`->code set. Mode M: the append lock (and the record's head byte during a rewrite)
 * is locked, and the buffer written back before the lock is released. Mode T: the old record's mark
 * and class are checked (-29). A Fzbuf that lost bytes is refused (-2). */
uint32_t STASIS_STDCALL FsbufFreezeFzbufAt(StasisStatusRecord *status, StasisFsbuf *fsbuf,
                                           StasisFzbuf *fzbuf, uint32_t oldPosition, uint32_t alignment);
/* Writes `block`'s stob record at its recPos, or appends one and sets recPos (under the
 * append lock in mode M). 0, or -28 (block size), -29 (strict: no stob record at recPos), -6, -2, -1 or an Fsbuf
 * status. On failure the block keeps its positions. */
int32_t STASIS_STDCALL FreezeStob(StasisStoc *stoc, StasisStobBlock *block);
/* Appends the table image to the Stoc's Fzbuf, writing stob records for stobs without one;
 * `negativeCount` -1 counts the entries below -1. 0, or a negative status: -18 (refused before
 * anything is written) when an entry in the table's range is not in use, -16 when
 * `negativeCount` is neither -1 nor the table's count. */
int32_t STASIS_STDCALL StpStocFreeze(StasisStoc *stoc, int32_t negativeCount);
/* The image's walk callback: the stob record if missing, then recPos into the image. */
int32_t STASIS_STDCALL StocFreezeFi(StasisStoc *stoc, int32_t fi, StasisStobBlock *block,
                                    StasisFsbuf *fsbuf);

/* ---- Thawing the table (primitives 273 and 274) ---------------------------------------------- */

/* Reads an image head at the Fsbuf's position into the table header (counts, flags, version).
 * 0, -1 (too few bytes, or counts whose position list would run past the end of the stream: the
 * header keeps its counts), -29 (strict: no image mark, or an unknown version). */
int32_t STASIS_STDCALL StpStocThawNumbers(StasisStoc *stoc);
/* Reads the position list and every stob record of the entries in range; the pages for the
 * counts must exist. The number of records read, or -1, -22 (unknown version), -29 (strict: not a
 * stob record; also in `code`) or an Fsbuf status. */
int32_t STASIS_STDCALL StpStocThawStobs(StasisStoc *stoc);
/* The version-0 position list into the blocks' recPos. 0 or -1. */
int32_t STASIS_STDCALL ThawFreezePosFiV0(StasisStoc *stoc);
/* Walk callback: one 4-byte position element into `block`'s recPos. 0 or -1. */
int32_t STASIS_STDCALL ThawFreezePosFi(StasisStoc *stoc, int32_t fi, StasisStobBlock *block,
                                       StasisFsbuf *fsbuf);
/* Walk callback: reads the stob record at `block`'s recPos from the Stoc's Fsbuf (`fsbuf` is not
 * used) into the block, with V set. 0, or -1, -28 (block size below 12), -29 (strict) or an Fsbuf
 * status. */
int32_t STASIS_STDCALL ThawStobFi(StasisStoc *stoc, int32_t fi, StasisStobBlock *block,
                                  StasisFsbuf *fsbuf);

/* ---- Flag expressions (primitive 266) -------------------------------------------------------- */

/* Applies the expression in the byte object `expression` to the `mode` word of `status`
 * (STASIS_FL_TARGET_MODE), to the Stoc's `tableFlags` (STASIS_FL_TARGET_TABLE) or to the flag
 * byte of stob `target`. Returns the outcome of the first "?" group, or 0. */
int32_t STASIS_STDCALL StpFl(StasisStatusRecord *status, StasisStoc *stoc, int32_t target,
                             HostWord expression);
/* Applies `length` (low 16 bits) bytes of expression text to `value` using `letters` (26 entries,
 * one per letter) and returns the new value. Up to `slots` (low 16 bits) "?" outcomes are stored
 * at `results` when it is not null. */
uint32_t STASIS_STDCALL TheFlipper(uint32_t value, const char *text, uint32_t length,
                                   uint32_t slots, int32_t *results, const uint32_t *letters);

#ifdef __cplusplus
}
#endif

#endif
