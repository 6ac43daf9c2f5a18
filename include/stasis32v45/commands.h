/* The numbers and codes of the host's calls: the primitives of StpPrim1Glue, the sub-commands of
 * StpFsbufMisc and StpFzbufMisc, the codes of StpFzbufFTCtrl, the selectors of StpStocCacheCtrl
 * and of control command "bg", and the two-letter commands of StpStasisMisc. The values are part
 * of the binary interface: a host may pass them as plain numbers.
 *
 * Named elsewhere, beside the operation that takes them: the selectors of StpStasisSave
 * (StasisSaveSelector, save.h) and the targets of StpFl other than a stob index
 * (STASIS_FL_TARGET_MODE and STASIS_FL_TARGET_TABLE, stoc.h). */
#ifndef STASIS32V45_COMMANDS_H
#define STASIS32V45_COMMANDS_H

/* ---- Primitives ------------------------------------------------------------------------------ *
 * The numbers of StpPrim1Glue, each named after the operation it runs. The host passes them
 * tagged, as 2n+1. */
enum StasisPrimitive {
    STASIS_PRIM_FSBUF_PUT_BYTE = 257,             /* StpFsbufPutByte */
    STASIS_PRIM_FSBUF_GET_BYTE = 258,             /* StpFsbufGetByte */
    STASIS_PRIM_FSBUF_PUT_OBJECT = 259,           /* StpFsbufPutObject */
    STASIS_PRIM_FSBUF_GET_OBJECT = 260,           /* StpFsbufGetObject */
    STASIS_PRIM_FSBUF_THAW = 261,                 /* StpFsbufThaw */
    STASIS_PRIM_FZBUF_PUT_BYTE = 262,             /* StpFzbufPutByte */
    STASIS_PRIM_FZBUF_PUT_HUGE = 263,             /* StpFzbufPutHuge */
    STASIS_PRIM_FZBUF_FT_CTRL = 264,              /* StpFzbufFTCtrl */
    STASIS_PRIM_FZBUF_FREEZE = 265,               /* StpFzbufFreeze */
    STASIS_PRIM_FL = 266,                         /* StpFl */
    STASIS_PRIM_STOC_AT_FI = 267,                 /* StpStocAtFi */
    STASIS_PRIM_STOC_AT_FI_PUT = 268,             /* StpStocAtFiPut */
    STASIS_PRIM_STOC_CACHE_CTRL = 269,            /* StpStocCacheCtrl */
    STASIS_PRIM_STOC_SET_POS_STOB = 270,          /* StpStocSetPosStob */
    STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI = 271,    /* StpStocFreezeValueAtFi */
    STASIS_PRIM_STOC_FREEZE = 272,                /* StpStocFreeze */
    STASIS_PRIM_STOC_THAW_NUMBERS = 273,          /* StpStocThawNumbers */
    STASIS_PRIM_STOC_THAW_STOBS = 274,            /* StpStocThawStobs */
    STASIS_PRIM_SAVE = 275,                       /* StpStasisSave */
    STASIS_PRIM_COMPRESS = 276,                   /* StpStasisCompress */
    STASIS_PRIM_FSBUF_GET_UNIQ = 277,             /* StpFsbufGetUniq */
    STASIS_PRIM_STOC_AT_FI_PUT_BLOB = 278,        /* StpStocAtFiPutBlob */
    STASIS_PRIM_STOC_AT_FI_GET_BLOB = 279,        /* StpStocAtFiGetBlob */
    STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE = 280,   /* StpStocAtFiGetBlobSize */
    STASIS_PRIM_STOC_AT_FI_COMPARE_BLOB = 281,    /* StpStocAtFiCompareBlob */
    STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB = 282,   /* StpStocAtFiPutNullBlob */
    STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM = 283,     /* StpStocAtFiBlobToMem */
    STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB = 284,    /* StpStocAtFiPutMemBlob */

    /* The range: numbers up to 256 are not user primitives (nilObj, nothing done); numbers above
     * 284 run nothing and answer the receiver. */
    STASIS_PRIM_FIRST = STASIS_PRIM_FSBUF_PUT_BYTE,
    STASIS_PRIM_LAST = STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB
};

/* ---- StpFsbufMisc ---------------------------------------------------------------------------- *
 * Sub-commands, read as a signed 16-bit value; any other code (0 and negative ones included) does
 * nothing and answers 0. */
enum StasisFsbufCommand {
    STASIS_FSBUF_CMD_INIT = 1,          /* StpFsbufInit with the argument as the handle: 28 */
    STASIS_FSBUF_CMD_FLUSH = 2,         /* StpFsbufFlush: status */
    STASIS_FSBUF_CMD_EMPTY = 3,         /* StpFsbufEmpty: status */
    STASIS_FSBUF_CMD_HEAD_SIZE = 4,     /* 28, the head size */
    STASIS_FSBUF_CMD_SIZE = 5,          /* StpFsbufSize */
    STASIS_FSBUF_CMD_GET_POS = 6,       /* StpFsbufGetPos */
    STASIS_FSBUF_CMD_SET_POS = 7,       /* StpFsbufSetPos to the argument: status */
    STASIS_FSBUF_CMD_IS_DIRTY = 8,      /* 1 if dirtyLen is not 0, else 0 */
    STASIS_FSBUF_CMD_DUMP = 9,          /* StpFsbufDump: 0 */
    STASIS_FSBUF_CMD_TRUNCATE = 10,     /* StpFsbufTruncate to the argument: status */
    STASIS_FSBUF_CMD_FILL = 11,         /* fillbuf from bufPos with the argument as count: status */
    STASIS_FSBUF_CMD_RECORD_LENGTH = 12, /* the stream size into the word at file offset 20: 0, -2 */
    STASIS_FSBUF_CMD_CHECK_LENGTH = 13  /* that word against the stream size: 0, -1, -57, -58 */
};

/* ---- StpFzbufMisc ---------------------------------------------------------------------------- *
 * Sub-commands, read as a signed 16-bit value; any other does nothing. Every one answers 32 bits
 * and leaves the answer in the first chunk's `result`. */
enum StasisFzbufCommand {
    STASIS_FZBUF_CMD_NONE = 0,      /* nothing: 0 */
    STASIS_FZBUF_CMD_INIT = 1,      /* StpFzbufInit of the object as a first chunk: 0 */
    STASIS_FZBUF_CMD_RESET = 2,     /* StpFzbufReset: 0 */
    STASIS_FZBUF_CMD_DUMP = 3,      /* StpFzbufDump: 0 */
    STASIS_FZBUF_CMD_HEAD_SIZE = 4, /* 22, the chunk head size */
    STASIS_FZBUF_CMD_SIZE = 5       /* StpFzbufSize: the content bytes */
};

/* ---- StpFzbufFTCtrl (primitive 264) ---------------------------------------------------------- *
 * Freeze transaction codes, read as a signed 16-bit value; any other answers -16. */
enum StasisFreezeTransaction {
    STASIS_FT_BEGIN_WRITE = 0, /* clears the Fzbuf; opens a transaction when mode O is set and Y
                                  clear (else -3), none being open (else -19) */
    STASIS_FT_END = 1,         /* clears the Fzbuf and ends the transaction */
    STASIS_FT_BEGIN_KEEP = 2,  /* keeps the Fzbuf; opens a transaction when mode O is set (else
                                  -3), none being open (else -19) */
    STASIS_FT_END_KEEP = 3     /* keeps the Fzbuf and ends the transaction */
};

/* ---- StpStocCacheCtrl (primitive 269) -------------------------------------------------------- *
 * Selectors, the low 16 bits read unsigned; any other does nothing and answers nilObj. */
enum StasisCacheSelector {
    STASIS_CACHE_NONE = 0,       /* nothing: nilObj */
    STASIS_CACHE_READ = 1,       /* the value slot, whatever the flags */
    STASIS_CACHE_EXCHANGE = 2,   /* stores the value (stob flag F as StpStocAtFiPut sets it) and
                                    answers the slot's previous content */
    STASIS_CACHE_STORE = 3,      /* stores the value, sets C, sets or clears F: nilObj */
    STASIS_CACHE_DROP_CLEAN = 4, /* a cached value that is neither dirty nor a nested table
                                    (flags C, D, F are C alone): nil in its place, C cleared */
    STASIS_CACHE_DROP_DIRTY = 5  /* a cached dirty value that is not a nested table (C and D
                                    without F): nil in its place, C and D cleared */
};

/* ---- StpStasisMisc --------------------------------------------------------------------------- *
 * The two-letter commands by code: the first character plus 256 times the second, so "vo" is
 * 0x6F76. The host passes the text; a null pointer, an empty text and a one-character text count
 * as "xx". */
enum StasisControlCommand {
    STASIS_MISC_VM_OPEN = 'v' + 256 * 'o',           /* "vo": StasisVmOpen(x) */
    STASIS_MISC_VM_CLOSE = 'v' + 256 * 'c',          /* "vc": StasisVmClose() */
    STASIS_MISC_PUT_SIZE_CLASS = 'p' + 256 * 'i',    /* "pi": n = -1 puts the classes in use;
                                                        0..255 sets bound n to x */
    STASIS_MISC_TABLE_GEOMETRY = 'g' + 256 * 'i',    /* "gi": header `object` from page size x
                                                        and block stride y */
    STASIS_MISC_HEADER_WORD_GET = 'g' + 256 * 'g',   /* "gg": word n of the Stoc's header */
    STASIS_MISC_HEADER_WORD_SET = 'g' + 256 * 's',   /* "gs": x into word n; the previous value */
    STASIS_MISC_BLOCK_FIELD_GET = 'b' + 256 * 'g',   /* "bg": field x (StasisBlockField) of stob
                                                        n's block */
    STASIS_MISC_ENTRY0_RECORD = 'r' + 256 * 'i',     /* "ri": with n = -1, entry 0's stob record
                                                        read from file position x */
    STASIS_MISC_TABLE_HEADER_SIZE = 'g' + 256 * 'z', /* "gz": 38 */
    STASIS_MISC_RECORD_SIZE = 'r' + 256 * 'z',       /* "rz": 20 */
    STASIS_MISC_SAVE_LOCK = 's' + 256 * 'l',         /* "sl": the save lock of the file handle x
                                                        (file_head.h): n = 1 takes it, n = 0
                                                        releases it; 0, -7 when another handle
                                                        holds it, -16 otherwise (see below) */
    STASIS_MISC_NONE = 'x' + 256 * 'x'               /* "xx": nothing */
};

/* "sl", the save lock for the host. A shared save (mode M) holds the save lock for its whole run;
 * a host holds it around work that must not meet another process's save: the open procedure's
 * repair or finishing of an interrupted save (save state 0x46 or 0x57), or a commit that reads
 * the file's committed table and then saves. The byte lies past 4 GiB, out of reach of
 * StpFsbufLock's 32-bit offsets, so the host names the file handle (x) instead. The lock is never
 * waited for: -7 at once when another handle holds it, and the host tries again. Holds are counted
 * per handle within the process: a take on a handle that already holds it counts one more hold,
 * each release ends one, and the last unlocks the byte; a save run meanwhile on that handle runs
 * under the host's hold. A release without a hold, handle 0, or n other than 0 and 1 answer -16.
 * Releasing every hold before the file is closed is the host's affair (closing the handle ends
 * the lock, but not the count). */

/* Fields of a stob block read by "bg", by the low 16 bits of x; any other answers 0, and so do
 * the alternate pair's fields in a 12-byte block. */
enum StasisBlockField {
    STASIS_BLOCK_FLAGS = 0,        /* flags, zero-extended */
    STASIS_BLOCK_REC_POS = 1,      /* recPos */
    STASIS_BLOCK_VAL_POS = 2,      /* valPos */
    STASIS_BLOCK_VAL_POS_NEW = 3,  /* valPosNew */
    STASIS_BLOCK_IS_NEGATIVE = 4,  /* 1 if n < 0, else 0 */
    STASIS_BLOCK_MAGNITUDE = 5,    /* n if n >= 0, else -n-1: the magnitude used for addressing */
    STASIS_BLOCK_ALT_POS = 6,      /* altPos */
    STASIS_BLOCK_ALT_POS_NEW = 7   /* altPosNew */
};

#endif
