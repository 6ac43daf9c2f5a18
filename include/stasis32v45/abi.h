/* Calling conventions and the host word type shared by every declaration of the library. */
#ifndef STASIS32V45_ABI_H
#define STASIS32V45_ABI_H

#include <stdint.h>

/* The host's standard convention: the callee removes the arguments (Win32 stdcall). Only 32-bit
 * x86 has such a convention; elsewhere the platform's one convention is used. */
#if defined(__i386__) || defined(_M_IX86)
#  if defined(_MSC_VER)
#    define STASIS_STDCALL __stdcall
#    define STASIS_CDECL __cdecl
#  else
#    define STASIS_STDCALL __attribute__((stdcall))
#    define STASIS_CDECL __attribute__((cdecl))
#  endif
#else
#  define STASIS_STDCALL
#  define STASIS_CDECL
#endif

#ifdef __cplusplus
#  define STASIS_EXTERN_C extern "C"
#  define STASIS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define STASIS_EXTERN_C
#  define STASIS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* A host value: a tagged small integer (2n+1) or the address of a host object's body. Host
 * objects always lie below 4 GiB, so a body address fits in 32 bits on every target. */
typedef uint32_t HostWord;

#endif
