// StoreCheckGlue, the store-check forwarder held in word 8 of the binding block.
//
// The host's store-check routine may be called from places where the host expects no register to
// change, so on 32-bit x86 the forwarder saves every general register and the flags around the
// call. Elsewhere the platform's calling convention already says what a call may change, and the
// forwarder is an ordinary function.

#include "host/binding.h"

extern "C" void STASIS_CDECL stasisForwardStoreCheck(HostWord object, HostWord value);

#if defined(__i386__)

#if defined(_WIN32)
#define STASIS_ASM_NAME(name) "_" #name
#define STASIS_ASM_FUNCTION_TYPE(name)
#else
#define STASIS_ASM_NAME(name) #name
#define STASIS_ASM_FUNCTION_TYPE(name) ".type " #name ", @function\n"
#endif

// Stack after pushfl and pushal: 32 bytes of registers, the flags at 32, the return address at 36,
// the object at 40 and the value at 44. Each push moves both arguments 4 bytes further away, so the
// value and then the object are both read at offset 44.
asm(".text\n"
    ".globl " STASIS_ASM_NAME(StoreCheckGlue) "\n"
    STASIS_ASM_FUNCTION_TYPE(StoreCheckGlue)
    STASIS_ASM_NAME(StoreCheckGlue) ":\n"
    "    pushfl\n"
    "    pushal\n"
    "    pushl 44(%esp)\n"
    "    pushl 44(%esp)\n"
    "    cld\n"
    "    call " STASIS_ASM_NAME(stasisForwardStoreCheck) "\n"
    "    addl $8, %esp\n"
    "    popal\n"
    "    popfl\n"
    "    ret\n");

#else

extern "C" void STASIS_CDECL StoreCheckGlue(HostWord object, HostWord value) {
    stasisForwardStoreCheck(object, value);
}

#endif
