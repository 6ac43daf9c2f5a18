// What each operating-system backend (platform_posix.cpp, platform_win32.cpp) provides beneath
// the portable parts of the platform layer. Only the platform layer includes this header.
#pragma once

#include "platform/platform.h"

namespace stasis::platform::backend {

// Maps a zero-filled chunk of `bytes` bytes addressable in 32 bits, or returns {0, nullptr}.
// Counting and injected allocation failures are the caller's business (memory.cpp).
Chunk mapChunk(std::uint32_t bytes);
// Releases a chunk that mapChunk handed out; `handle` is never 0.
void unmapChunk(std::uint32_t handle);
// Usable bytes of a chunk that mapChunk handed out: at least the bytes asked for.
std::uint32_t chunkBytes(std::uint32_t handle);

// Writes one line to the system's own debug output, when the system has one worth using.
void writeSystemDebugLine(const char *line);

}  // namespace stasis::platform::backend
