// Copying an Fzbuf's content into an Fsbuf, chunk by chunk in chain order.
#include "freeze/chain.h"

#include "freeze/lost_bytes.h"

using namespace stasis::freeze;

extern "C" std::int32_t STASIS_STDCALL StpFzbufToFsbuf(StasisFzbuf *fzbuf, StasisFsbuf *fsbuf) {
    // Content that lost bytes is not what was appended: writing it would store a damaged value
    // as if whole. Nothing of it goes out, and the caller sees a failed write.
    if (lostBytes(fzbuf)) return STASIS_E_WRITE;
    for (StasisFzbuf *chunk = fzbuf; chunk != nullptr;
         chunk = chunk->next != 0 ? chunkAt(chunk->next) : nullptr) {
        const std::int32_t status = StpFsbufPutBytes(fsbuf, dataOf(chunk), 0, contentIn(fzbuf, chunk));
        if (status < 0) return static_cast<std::int16_t>(status);
    }
    return STASIS_OK;
}
