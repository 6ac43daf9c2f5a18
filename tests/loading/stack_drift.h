// Calls an entry with argument words pushed as a 32-bit x86 caller pushes them, and measures what
// the callee removed from the stack: a stdcall entry must remove exactly its N bytes of
// arguments (NAME@N), a C-convention entry none. A caller of a wrong count would run on with its
// stack pointer off by the difference.
#pragma once

#include <cstdint>

namespace stasis::test {

// True where the library has a convention in which the callee removes the arguments.
constexpr bool kCalleePopsArguments =
#if defined(__i386__)
    true;
#else
    false;
#endif

// Pushes words[count-1] .. words[0] (so that words[0] is the first argument), calls `entry`, and
// answers the bytes by which the stack pointer rose during the call. 32-bit x86 only.
std::uint32_t bytesRemovedByCall(const void *entry, const std::uint32_t *words, std::uint32_t count);

}  // namespace stasis::test
