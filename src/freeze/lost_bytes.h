// The mark of an Fzbuf that lost bytes because chunk memory ran out.
//
// The chunk head's layout is fixed by the host, so the mark is kept by the module, keyed by the
// first chunk's address, from the failed append until the Fzbuf is reset or initialised again.
// Whatever writes an Fzbuf's content into a file asks lostBytes() first and refuses a marked one:
// its content is not what was appended, and writing it would report a failure as success.
#pragma once

#include "stasis32v45.h"

namespace stasis::freeze {

namespace detail {
// Whether any Fzbuf is marked: the appends ask on every frozen value, and almost always no
// Fzbuf is.
extern bool anyMarked;
bool isMarked(const StasisFzbuf *fzbuf);
}  // namespace detail

inline bool lostBytes(const StasisFzbuf *fzbuf) {
    return detail::anyMarked && detail::isMarked(fzbuf);
}
void markLostBytes(const StasisFzbuf *fzbuf);
void forgetLostBytes(const StasisFzbuf *fzbuf);
// Forgets every mark: part of putting the module back to its state at load.
void forgetAllLostBytes();

}  // namespace stasis::freeze
