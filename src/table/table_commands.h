// The table commands of the control entry: "gi" (geometry), "gg" and "gs" (header words) and
// "bg" (a stob block field). Arguments are the control entry's plain 32-bit values.
#pragma once

#include <cstdint>

#include "stasis32v45/abi.h"

namespace stasis::stoc {

// "gi": sets directCount, shift, mask, negThreshold and blockSize of the table header `header`
// from page size P and block stride. Needs P a power of two from 1 to 32768 and a stride of 16
// or 24; other arguments leave the header as it was.
std::int32_t setTableGeometry(HostWord header, HostWord pageSize, HostWord blockStride);

// "gg": 32-bit word `word` (low 16 bits) of the Stoc's table header; 0 for a word that does not
// lie wholly inside the header object.
std::int32_t readHeaderWord(HostWord stoc, HostWord word);

// "gs": writes `value` into that word and returns its previous value; a word outside the header
// object is neither read nor written, and the answer is 0.
std::int32_t writeHeaderWord(HostWord stoc, HostWord word, HostWord value);

// "bg": a field of the stob block of index `fi`, chosen by `selector` (low 16 bits): 0 flags,
// 1 recPos, 2 valPos, 3 valPosNew, 4 the side (1 if fi < 0), 5 the magnitude used for addressing,
// 6 altPos, 7 altPosNew. Any other selector, a block whose page is not there, and the alternate
// pair of a 12-byte block give 0.
std::int32_t readBlockField(HostWord stoc, HostWord fi, HostWord selector);

// "ri": with `n` -1, makes entry 0 the only one of entries 0 and -1 in use, sets its recPos to
// `position` and reads its stob record from there; the read's result is not reported. Any other
// `n` does nothing. Always 0.
std::int32_t readEntry0Record(HostWord stoc, HostWord n, HostWord position);

}  // namespace stasis::stoc
