// The system's error codes that tests compare with lastError() or inject with the fault
// injector, by what they mean: errno values on POSIX, GetLastError() values on Windows. Codes a
// test only passes through (an injected EIO or ENOSPC that the library records and nothing
// interprets) need no entry here.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <winerror.h>  // the codes alone, without the rest of windows.h
#else
#include <cerrno>
#endif

namespace stasis::test::system_error {

#if defined(_WIN32)
// Another handle holds the range: the two codes that the library reads as such a refusal.
inline constexpr std::uint32_t kLockHeld = ERROR_LOCK_VIOLATION;
inline constexpr std::uint32_t kLockHeldToo = ERROR_SHARING_VIOLATION;
inline constexpr std::uint32_t kBadHandle = ERROR_INVALID_HANDLE;
inline constexpr std::uint32_t kInvalidArgument = ERROR_INVALID_PARAMETER;
// A seek to a position before the start of the file.
inline constexpr std::uint32_t kNegativeSeek = ERROR_NEGATIVE_SEEK;
#else
inline constexpr std::uint32_t kLockHeld = EAGAIN;
inline constexpr std::uint32_t kLockHeldToo = EACCES;
inline constexpr std::uint32_t kBadHandle = EBADF;
inline constexpr std::uint32_t kInvalidArgument = EINVAL;
inline constexpr std::uint32_t kNegativeSeek = EINVAL;
#endif

}  // namespace stasis::test::system_error
