// One-byte file locks, taken once and never waited for: a byte that another handle holds is
// refused at once with -7, and retrying is the caller's affair. Only that refusal is -7: a lock or
// unlock that the system refuses for any other cause (a bad handle, a range it cannot lock) is
// -16, so that a host never retries what cannot succeed. The locked byte is only a token; the
// protocols built on it (the append, pool writer and save locks, layout/file_head.h) belong to the
// callers.
#include "fsbuf/fsbuf.h"
#include "platform/platform.h"

namespace stasis::fsbuf {

std::int32_t lockRange(std::uint32_t hFile, std::uint64_t offset, std::uint32_t length, bool lock) {
    if (hFile == 0) return STASIS_OK;
    const auto &files = platform::files();
    const bool done = lock ? files.lock(hFile, offset, length) : files.unlock(hFile, offset, length);
    if (done) return STASIS_OK;
    // Nobody else's holding makes an unlock fail.
    return lock && platform::lockHeldElsewhere(files.lastError()) ? STASIS_E_LOCK : STASIS_E_BAD_ARGUMENT;
}

}  // namespace stasis::fsbuf

extern "C" int32_t STASIS_STDCALL StpFsbufLockRegion(uint32_t hFile, uint32_t offset,
                                                     uint32_t length, uint32_t lock) {
    return stasis::fsbuf::lockRange(hFile, offset, length, lock != 0);
}

extern "C" int32_t STASIS_STDCALL StpFsbufLock(StasisFsbuf *fsbuf, uint32_t offset) {
    return StpFsbufLockRegion(fsbuf->hFile, offset, 1, 1);
}

extern "C" int32_t STASIS_STDCALL StpFsbufUnlock(StasisFsbuf *fsbuf, uint32_t offset) {
    return StpFsbufLockRegion(fsbuf->hFile, offset, 1, 0);
}
