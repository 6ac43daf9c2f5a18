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
#include "stasis32v45/records.h"
#include "stasis32v45/status_codes.h"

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

/* The user-primitive entry for primitives 257 to 284. `receiver` is a host pointer object whose
 * first slot is the status record and second slot the target record; `context` is returned in
 * place of the result whenever the operation left a non-zero status code. Operand A is the
 * host's last operand. `number` is a tagged integer; numbers up to 256 (or an untagged word)
 * return nilObj and do nothing. */
HostWord STASIS_STDCALL StpPrim1Glue(HostWord receiver, HostWord context, HostWord operandD,
                                     HostWord operandC, HostWord operandB, HostWord operandA,
                                     HostWord number);

/* ---- Control commands ------------------------------------------------------------------------ */

/* Runs the two-letter command at `command` ("vo", "vc", "pi", "gz", "rz", ...). A null pointer,
 * an empty text or a one-character text counts as "xx", which does nothing. Commands that do not
 * apply return 0. */
int32_t STASIS_STDCALL StpStasisMisc(const char *command, HostWord object, HostWord n, HostWord x,
                                     HostWord y);

/* ---- Size classes ---------------------------------------------------------------------------- */

/* The smallest size class whose bound holds `byteCount` bytes, or the class count when none does
 * (0..255, zero-extended). */
uint32_t STASIS_STDCALL StasisInt2Ruff(uint32_t byteCount);

#ifdef __cplusplus
}
#endif

#endif
