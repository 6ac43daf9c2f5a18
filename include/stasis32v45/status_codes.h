/* The status codes of the whole library: 0 is success, every failure is a negative 16-bit value.
 * Operations either return them or write them into `code` of the status record; the comment on
 * each export says which. */
#ifndef STASIS32V45_STATUS_CODES_H
#define STASIS32V45_STATUS_CODES_H

enum StasisStatus {
    STASIS_OK = 0,
    STASIS_E_READ = -1,            /* a read failed or came up short */
    STASIS_E_WRITE = -2,           /* a write failed or came up short, or a value could not be frozen */
    STASIS_E_NOT_OPEN = -3,        /* mode O clear, or a write while read-only (mode Y) */
    STASIS_E_FLUSH = -6,           /* writing back the buffer failed, or no room could be reserved */
    STASIS_E_LOCK = -7,            /* another handle holds the byte range: try again later */
    STASIS_E_NOT_CACHED = -8,      /* the stob holds a blob, or its value is not cached */
    STASIS_E_UNCOMMITTED = -9,     /* values not committed stand in the way: a compress meets a dirty
                                      stob (save first); a shared save finds another process's save
                                      stopped between its passes (open again, which finishes it) */
    STASIS_E_BAD_ARGUMENT = -16,   /* wrong kind of argument, no more data, outside a memory stream,
                                      a lock the system refuses for another cause than a holder */
    STASIS_E_NOT_IN_USE = -18,     /* the stob index is not in use */
    STASIS_E_IN_FREEZE = -19,      /* a freeze transaction is open (mode N) */
    STASIS_E_TABLE_VERSION = -22,  /* a table image of an unknown layout version */
    STASIS_E_BLOCK_SIZE = -28,     /* a stob block size other than 12 or 20; no pool region for a key */
    STASIS_E_MARKER = -29,         /* an unexpected record marker, or no stored position */
    STASIS_E_SLOT_RANGE = -39,     /* a pool record names a slot beyond its object */
    STASIS_E_NO_MEMORY = -40,      /* the heap had no memory */
    STASIS_E_REGION_FULL = -41,    /* a pool region has no free slot */
    STASIS_E_UPDATE_STATE = -42,   /* a pool record is not in a state that allows an update */
    STASIS_E_UPDATE_KIND = -43,    /* a pool record to update has a kind above 3 */
    STASIS_E_LENGTH_ZERO = -57,    /* the recorded file length is 0 */
    STASIS_E_LENGTH_MISMATCH = -58,/* the recorded file length differs from the stream size */
    STASIS_E_FILLER = -60          /* the Fsbuf refused to reserve a value record's filler */
};

#endif
