// Reading a frozen value with the reason it could not be read: what primitive 261 hands the host.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::freeze {

// StpFsbufThaw: the frozen value at the stream position, or `defaultValue` when none stands there
// (the position is then where it was). `status` is -7 when a read on the way was refused by another
// handle's lock (Windows refuses reads of a locked byte): the value may well be there, and the
// caller tries again; 0 otherwise.
HostWord thawValue(HostWord defaultValue, StasisFsbuf *fsbuf, std::int32_t &status);

}  // namespace stasis::freeze
