#include "stack_drift.h"

#if defined(__i386__)

// Written in assembly: the measure must see the stack pointer right before and right after the
// call instruction, with nothing of the compiler's in between. ESI, EDI and EBX are preserved for
// the caller; EBP frames the routine, so the original stack pointer comes back whatever the
// callee removed.
#if defined(_WIN32)
#define STASIS_DRIFT_SYMBOL "_stasis_bytes_removed_by_call"
#define STASIS_DRIFT_SECTION ".text\n"
#define STASIS_DRIFT_SECTION_END ""
#else
#define STASIS_DRIFT_SYMBOL "stasis_bytes_removed_by_call"
#define STASIS_DRIFT_SECTION ".pushsection .text\n"
#define STASIS_DRIFT_SECTION_END ".popsection\n"
#endif

asm(STASIS_DRIFT_SECTION
    ".globl " STASIS_DRIFT_SYMBOL "\n"
    STASIS_DRIFT_SYMBOL ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 16(%ebp), %ecx\n"      // count
    "  movl 12(%ebp), %edx\n"      // words
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%edx,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %esi\n"          // the stack pointer the callee receives its arguments at
    "  call *8(%ebp)\n"
    "  movl %esp, %eax\n"
    "  subl %esi, %eax\n"          // what the callee removed
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n"
    STASIS_DRIFT_SECTION_END);

extern "C" std::uint32_t stasis_bytes_removed_by_call(const void *entry, const std::uint32_t *words,
                                                      std::uint32_t count);

namespace stasis::test {

std::uint32_t bytesRemovedByCall(const void *entry, const std::uint32_t *words, std::uint32_t count) {
    return stasis_bytes_removed_by_call(entry, words, count);
}

}  // namespace stasis::test

#else

namespace stasis::test {

std::uint32_t bytesRemovedByCall(const void *, const std::uint32_t *, std::uint32_t) { return 0; }

}  // namespace stasis::test

#endif
