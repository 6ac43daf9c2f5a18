/* The buffered file stream (Fsbuf): a file handle and its buffer kept inside a host byte object.
 * The record is a 28-byte head followed by the buffer; the host sizes the byte object, the library
 * reads and writes it in place and never allocates memory for it. */
#ifndef STASIS32V45_FSBUF_H
#define STASIS32V45_FSBUF_H

#include <stddef.h>
#include "abi.h"

#pragma pack(push, 1)

typedef struct StasisFsbuf {
    uint32_t hFile;      /* file handle; 0 makes a memory-only stream */
    uint32_t bufPos;     /* file position of the first buffer byte */
    uint32_t cur;        /* current offset inside the buffer */
    uint32_t capacity;   /* buffer bytes: the byte object's size minus 28 */
    uint32_t valid;      /* buffer bytes, from the start, that hold stream data */
    uint16_t dirtyStart; /* first offset of a partial dirty range */
    uint16_t dirtyLen;   /* 0 clean, 0xFFFF all valid bytes dirty, else the partial range's length */
    uint32_t lastError;  /* system error code of the last failed refill or write-back */
    /* the buffer, `capacity` bytes, follows */
} StasisFsbuf;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisFsbuf) == 28, "Fsbuf head is 28 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, hFile) == 0, "hFile at 0");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, bufPos) == 4, "bufPos at 4");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, cur) == 8, "cur at 8");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, capacity) == 12, "capacity at 12");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, valid) == 16, "valid at 16");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, dirtyStart) == 20, "dirtyStart at 20");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, dirtyLen) == 22, "dirtyLen at 22");
STASIS_STATIC_ASSERT(offsetof(StasisFsbuf, lastError) == 24, "lastError at 24");

#define STASIS_FSBUF_HEAD_SIZE 28
#define STASIS_FSBUF_ALL_DIRTY 0xFFFFu

#endif
