// Reaching a stob's blob for reading: the checks every reader makes, then the blob record's head
// read through the Fsbuf at the stob's committed value position.
#pragma once

#include <cstdint>

#include "stasis32v45.h"

namespace stasis::stoc::blob {

enum class Reach {
    found,             // `length` and `firstByte` are set
    refused,           // not open, freeze transaction open, index not in use, or a read of the head
                       // refused by another handle's lock (-7); `code` is set
    notABlob,          // the value record is not a blob record (or its head is unreadable); `code` set
    lengthUnreadable,  // a blob head whose length word cannot be read; `code` untouched
};

struct Reached {
    Reach outcome;
    std::uint32_t length = 0;
    std::uint32_t firstByte = 0;  // file position of the blob's first byte
};

Reached reachBlob(StasisStoc *stoc, std::int32_t fi);

}  // namespace stasis::stoc::blob
