/* The freeze buffer (Fzbuf) and the frozen value format.
 *
 * An Fzbuf is an append-only chain of chunks. The first chunk is a host byte object; when it is
 * full the library chains further chunks of 32000 bytes from its own chunk memory (addressable in
 * 32 bits, so `current` and `next` hold them on every target). Every chunk starts with the
 * 22-byte head below; its data area follows the head. Appends never move data.
 *
 * A frozen value is one lead byte and up to four big-endian bytes: a host small integer, or nil,
 * true or false. */
#ifndef STASIS32V45_FZBUF_H
#define STASIS32V45_FZBUF_H

#include <stddef.h>
#include "abi.h"
#include "fsbuf.h"
#include "records.h"

#pragma pack(push, 1)

typedef struct StasisFzbuf {
    uint16_t used;      /* data-area bytes in use */
    uint16_t capacity;  /* size of this chunk's data area */
    uint16_t chunkSize; /* bytes of a further chunk, head included: 32000 */
    uint32_t hMem;      /* chunk memory handle; 0 for the first chunk (the host's object) */
    uint32_t current;   /* first chunk only: address of the chunk being filled; 0 = itself */
    uint32_t next;      /* address of the following chunk; 0 ends the chain */
    uint32_t result;    /* first chunk only: last result of StpFzbufMisc or StpFzbufSize */
    /* the data area, `capacity` bytes, follows */
} StasisFzbuf;

#pragma pack(pop)

STASIS_STATIC_ASSERT(sizeof(StasisFzbuf) == 22, "Fzbuf chunk head is 22 bytes");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, used) == 0, "used at 0");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, capacity) == 2, "capacity at 2");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, chunkSize) == 4, "chunkSize at 4");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, hMem) == 6, "hMem at 6");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, current) == 10, "current at 10");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, next) == 14, "next at 14");
STASIS_STATIC_ASSERT(offsetof(StasisFzbuf, result) == 18, "result at 18");

#define STASIS_FZBUF_HEAD_SIZE 22
#define STASIS_FZBUF_CHUNK_SIZE 32000
#define STASIS_FZBUF_CHUNK_CAPACITY (STASIS_FZBUF_CHUNK_SIZE - STASIS_FZBUF_HEAD_SIZE)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Freeze buffer --------------------------------------------------------------------------- *
 * Every operation takes the first chunk. When chunk memory runs out an append keeps what fitted
 * and the Fzbuf is marked as having lost bytes until its next reset: StpFzbufFreeze then answers
 * 0 and StpFzbufToFsbuf refuses with -2, so content cut short never reaches a file. */

/* Initialises `chunk`: with hMem 0 as a first chunk whose capacity is the host object's byte
 * count minus 22 (at most 65535; an object smaller than the head is left untouched), otherwise
 * as a chained chunk of 31978 data bytes. Returns the chunk. */
StasisFzbuf *STASIS_STDCALL StpFzbufInit(StasisFzbuf *chunk, uint32_t hMem);
/* Empties the Fzbuf and frees every chained chunk. */
void STASIS_STDCALL StpFzbufReset(StasisFzbuf *fzbuf);
/* Content bytes over the whole chain; also stored in `result`. */
uint32_t STASIS_STDCALL StpFzbufSize(StasisFzbuf *fzbuf);
/* Writes the content to `fsbuf` at its position: 0, or the first negative Fsbuf status
 * (sign-extended), or -2 without writing anything when the Fzbuf has lost bytes. */
int32_t STASIS_STDCALL StpFzbufToFsbuf(StasisFzbuf *fzbuf, StasisFsbuf *fsbuf);
/* Appends the low 8 bits of `byte`. */
void STASIS_STDCALL StpFzbufPutByte(StasisFzbuf *fzbuf, uint32_t byte);
/* Appends `count` bytes from `source` + `offset`, split across chunks as needed. */
void STASIS_STDCALL StpFzbufPutBytes(StasisFzbuf *fzbuf, const void *source, uint32_t offset,
                                     uint32_t count);
/* Reserves the low 16 bits of `count` contiguous content bytes and returns their address for
 * the caller to fill, or null (no chunk memory, or more than 31978 bytes). */
uint8_t *STASIS_STDCALL StpFzbufAssumePut(StasisFzbuf *fzbuf, uint32_t count);
/* Appends the bytes of a host byte object of any size, in pieces of 32768 bytes. */
void STASIS_STDCALL StpFzbufPutHuge(StasisFzbuf *fzbuf, HostWord byteObject);
/* Freeze transaction control on `status`'s mode flags O, Y and N (StasisFreezeTransaction,
 * commands.h): 0 begin writing (clears the Fzbuf), 1 end (clears it), 2 begin keeping it, 3 end
 * keeping it. Returns 0, -3, -19 or -16, sign-extended; the status record's `code` is not
 * written. */
int32_t STASIS_STDCALL StpFzbufFTCtrl(StasisStatusRecord *status, StasisFzbuf *fzbuf,
                                      uint32_t code);
/* Sub-commands (StasisFzbufCommand, commands.h; low 16 bits, signed): 0 none, 1 init the object
 * as a first chunk, 2 reset, 3 dump, 4 the head size 22, 5 the size; any other returns 0. The
 * result is also stored in `result`. `ignored` is not read. */
uint32_t STASIS_STDCALL StpFzbufMisc(StasisFzbuf *fzbuf, uint32_t subCommand, uint32_t ignored);
/* One debug line per chunk: its `used` and the first ten bytes of its data area. */
void STASIS_STDCALL StpFzbufDump(StasisFzbuf *fzbuf);
/* Chains a new empty chunk and makes it the current one; returns it, or null. */
StasisFzbuf *STASIS_STDCALL allocz(StasisFzbuf *fzbuf);

/* ---- Frozen values ------------------------------------------------------------------------- */

/* Appends the frozen form of nil, true, false or a small integer and returns 1; returns 0 for
 * any other value (nothing appended) and when the Fzbuf has lost bytes. */
int32_t STASIS_STDCALL StpFzbufFreeze(StasisFzbuf *fzbuf, HostWord value);
/* Reads a frozen integer at the position: its value, or 0 with the position restored. */
int32_t STASIS_STDCALL StpFsbufThawInt(StasisFsbuf *fsbuf);
/* Reads a frozen value at the position: nil, true, false or a tagged small integer, or
 * `defaultValue` with the position restored. */
HostWord STASIS_STDCALL StpFsbufThaw(HostWord defaultValue, StasisFsbuf *fsbuf);

#ifdef __cplusplus
}
#endif

#endif
