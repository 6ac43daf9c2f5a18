/* Public interface of the stasis32v45 object store, for the engineers who embed it in a host
 * virtual machine. Every export is declared here with its calling convention; the names and
 * ordinals are listed in src/exports/stasis32v45.def.
 *
 * Results are documented as 32-bit values: a 16-bit status is returned sign-extended to 32 bits,
 * an 8-bit unsigned result zero-extended, so a host that reads the whole result register sees the
 * documented value. */
#ifndef STASIS32V45_H
#define STASIS32V45_H

#include "stasis32v45/abi.h"
#include "stasis32v45/version.h"
#include "stasis32v45/records.h"
#include "stasis32v45/status_codes.h"
#include "stasis32v45/fsbuf.h"
#include "stasis32v45/file_head.h" /* the database file's head and its append lock byte */
#include "stasis32v45/stoc.h" /* the stob table and flag expressions, with their exports */
#include "stasis32v45/fzbuf.h"
#include "stasis32v45/save.h" /* the save of the database file */
#include "stasis32v45/pool.h" /* the shared pool */
#include "stasis32v45/compress.h" /* the compacted copy of the database file */
#include "stasis32v45/commands.h" /* primitive numbers, sub-commands, selectors, control codes */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host binding ---------------------------------------------------------------------------- */

/* Binds the host: when `hostModule` is non-zero and exports InitUPrimIF, calls it with the
 * binding block and returns 1; otherwise returns 0 and changes nothing. On POSIX any non-zero
 * handle stands for the process's global symbol scope. */
int32_t STASIS_STDCALL StasisVmOpen(uintptr_t hostModule);

/* Unbinds: store checks do nothing from now on; the special objects stay known. */
void STASIS_STDCALL StasisVmClose(void);

/* Reports success for every reason; on Windows it is also the DLL's entry point. */
int32_t STASIS_STDCALL DllEntryPoint(uintptr_t module, uint32_t reason, void *reserved);

/* ---- Primitive dispatch ---------------------------------------------------------------------- */

/* The user-primitive entry for primitives 257 to 284 (StasisPrimitive, commands.h). `receiver`
 * is a host pointer object whose first slot is the status record and second slot the target
 * record; `context` is returned in place of the result whenever the operation left a non-zero
 * status code. Operand A is the host's last operand. `number` is a tagged integer; numbers up to
 * 256 (or an untagged word) return nilObj and do nothing. */
HostWord STASIS_STDCALL StpPrim1Glue(HostWord receiver, HostWord context, HostWord operandD,
                                     HostWord operandC, HostWord operandB, HostWord operandA,
                                     HostWord number);

/* ---- Control commands ------------------------------------------------------------------------ */

/* Runs the two-letter command at `command` ("vo", "vc", "pi", "gz", "rz", ...; their codes are
 * StasisControlCommand, commands.h). A null pointer, an empty text or a one-character text
 * counts as "xx", which does nothing. Commands that do not apply return 0. "sl" takes or releases
 * the save lock of a file handle for the host and answers 0, -7 or -16 (commands.h). */
int32_t STASIS_STDCALL StpStasisMisc(const char *command, HostWord object, HostWord n, HostWord x,
                                     HostWord y);

/* ---- Size classes ---------------------------------------------------------------------------- */

/* The smallest size class whose bound holds `byteCount` bytes, or the class count when none does
 * (0..255, zero-extended). */
uint32_t STASIS_STDCALL StasisInt2Ruff(uint32_t byteCount);

/* ---- Buffered file stream ------------------------------------------------------------------- *
 * Statuses are 16-bit values returned sign-extended: 0 success, negative failure. Addresses are
 * native pointers; `offset` is added to the address before the transfer. */

int32_t STASIS_STDCALL StpFsbufInit(StasisFsbuf *fsbuf, uint32_t hFile); /* always 28 */
uint32_t STASIS_STDCALL StpFsbufSize(StasisFsbuf *fsbuf);
int32_t STASIS_STDCALL StpFsbufSetPos(StasisFsbuf *fsbuf, uint32_t position);
uint32_t STASIS_STDCALL StpFsbufGetPos(StasisFsbuf *fsbuf);
int32_t STASIS_STDCALL StpFsbufPutByte(StasisFsbuf *fsbuf, uint32_t byte);
int32_t STASIS_STDCALL StpFsbufGetByte(StasisFsbuf *fsbuf); /* 0..255, or a negative status */
int32_t STASIS_STDCALL StpFsbufEmpty(StasisFsbuf *fsbuf);
int32_t STASIS_STDCALL StpFsbufTruncate(StasisFsbuf *fsbuf, uint32_t length);
int32_t STASIS_STDCALL StpFsbufFlush(StasisFsbuf *fsbuf);
int32_t STASIS_STDCALL fillbuf(StasisFsbuf *fsbuf, uint32_t position, uint32_t count);
/* Numbered sub-commands (StasisFsbufCommand, commands.h: 1 bind a handle ... 13 check the
 * recorded length); others return 0. */
int32_t STASIS_STDCALL StpFsbufMisc(StasisFsbuf *fsbuf, int32_t subCommand, uint32_t argument);

int32_t STASIS_STDCALL StpFsbufPutBytes(StasisFsbuf *fsbuf, const void *source, uint32_t offset,
                                        uint32_t count);
int32_t STASIS_STDCALL StpFsbufGetBytes(StasisFsbuf *fsbuf, void *destination, uint32_t offset,
                                        uint32_t count);
int32_t STASIS_STDCALL StpFsbufPutObject(StasisFsbuf *fsbuf, HostWord byteObject);
int32_t STASIS_STDCALL StpFsbufGetObject(StasisFsbuf *fsbuf, HostWord byteObject);
int32_t STASIS_STDCALL StpFsbufGetUniq(StasisFsbuf *fsbuf, HostWord eightByteObject);
uint32_t STASIS_STDCALL FsbufMaxAssume(StasisFsbuf *fsbuf); /* 16 bits, zero-extended */
uint8_t *STASIS_STDCALL StpFsbufAssumePut(StasisFsbuf *fsbuf, uint32_t count);
uint8_t *STASIS_STDCALL StpFsbufAssumeGet(StasisFsbuf *fsbuf, uint32_t count);
int32_t STASIS_STDCALL StpFsbufPeekByte(StasisFsbuf *fsbuf);
uint8_t *STASIS_STDCALL StpFsbufPeekN(StasisFsbuf *fsbuf, uint32_t count);

int32_t STASIS_STDCALL FsbufDirectPosition(StasisFsbuf *fsbuf, uint32_t position);
int32_t STASIS_STDCALL FsbufDirectRead(StasisFsbuf *fsbuf, void *destination, uint32_t offset,
                                       uint32_t count);
int32_t STASIS_STDCALL FsbufDirectWrite(StasisFsbuf *fsbuf, const void *source, uint32_t offset,
                                        uint32_t count);
/* One-byte-range locks, never waited for: 0; -7 when another handle holds the range (try again
 * later); -16 when the system refuses the lock or unlock for any other cause (a bad handle). */
int32_t STASIS_STDCALL StpFsbufLockRegion(uint32_t hFile, uint32_t offset, uint32_t length,
                                          uint32_t lock);
int32_t STASIS_STDCALL StpFsbufLock(StasisFsbuf *fsbuf, uint32_t offset);
int32_t STASIS_STDCALL StpFsbufUnlock(StasisFsbuf *fsbuf, uint32_t offset);
void STASIS_STDCALL StpFsbufDump(StasisFsbuf *fsbuf);

/* ---- File and range copies ------------------------------------------------------------------- *
 * Plain operations on two open handles, in 64 KiB chunks; offsets count from the start of each
 * file. Statuses: 0 success, -1 a read failed or came up short, -2 a write failed or came up
 * short, -16 a null handle, -40 no memory for a buffer. A whole-file copy writes the source over
 * the target from offset 0 and never shortens the target; StpFileCopyFromStg measures the source
 * by seeking to its end, the other two by its size. See docs/file-copy.md. */

int32_t STASIS_STDCALL StpFileCopy(uint32_t source, uint32_t target);
int32_t STASIS_STDCALL StpFileCopyToStg(uint32_t source, uint32_t target);
int32_t STASIS_STDCALL StpFileCopyFromStg(uint32_t source, uint32_t target);
int32_t STASIS_STDCALL StpCopyStreamOffset(uint32_t source, uint32_t target, uint32_t sourceOffset,
                                           uint32_t targetOffset, uint32_t count);
/* 1 equal, 0 different, or a negative status. */
int32_t STASIS_STDCALL StpCompareStreamOffset(uint32_t first, uint32_t second, uint32_t firstOffset,
                                              uint32_t secondOffset, uint32_t count);
int32_t STASIS_STDCALL GetFileAPIPointers(uint32_t ignored); /* always 0 */

#ifdef __cplusplus
}
#endif

#endif
