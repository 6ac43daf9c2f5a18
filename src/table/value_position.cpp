// StpStocSetPosStob: positioning the database's Fsbuf at a stob's value.

#include "fsbuf/fsbuf.h"
#include "layout/value_record.h"
#include "table/stoc.h"

namespace {

using namespace stasis::stoc;
namespace file = stasis::layout;

// A value record starts with a two-byte head (marker and size class); the value follows it.
constexpr std::uint32_t kValueRecordHeadBytes = sizeof(file::ValueRecordHead);
// What a reader of the value will likely take: the head and a short value.
constexpr std::uint32_t kValueReach = 256;
// The host reads the value after this call, and a read that failed meets it there, as it did
// when positioning read nothing.
constexpr auto kFailedRead = stasis::fsbuf::FailedRead::leaveToNextRead;

// The position of the stob's value: the alternate pair under stob flag O, else the primary pair;
// the new member when the stob is dirty and mode W asks for it, else the committed member.
std::uint32_t valuePosition(const StasisStoc *stoc, StasisStobBlock *block) {
    const bool newer = (block->flags & STASIS_STOB_D) != 0 &&
                       (statusOf(stoc).mode & STASIS_MODE_W) != 0;
    if ((block->flags & STASIS_STOB_O) == 0) return newer ? block->valPosNew : block->valPos;
    // A 12-byte block has no alternate pair: such a stob has no stored position.
    if (!hasAlternatePair(headerOf(stoc))) return 0;
    const StasisStobBlockAlt *alt = alternate(block);
    return newer ? alt->altPosNew : alt->altPos;
}

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStocSetPosStob(StasisStoc *stoc, int32_t fi) {
    if (!checkFix(stoc, fi)) return 0;
    StasisStobBlock *block = blockOf(stoc, fi);
    StasisStatusRecord &status = statusOf(stoc);

    const std::uint32_t position = valuePosition(stoc, block);
    if (position == 0) {
        status.code = STASIS_E_MARKER;
        return 0;
    }
    auto *fsbuf = stasis::host::record<StasisFsbuf>(stoc->fsbuf);
    if ((status.mode & STASIS_MODE_T) != 0) {
        // Strict mode: the position comes from the file, and a damaged record must not have the
        // host thaw whatever lies there. The head is read and the stream left behind it.
        if (const std::int32_t result = stasis::fsbuf::positionForRead(fsbuf, position, kValueReach, kFailedRead);
            result < 0) {
            status.code = static_cast<std::int16_t>(result);
            return 0;
        }
        std::int32_t taken = STASIS_OK;
        const std::uint8_t *head = stasis::fsbuf::take(fsbuf, kValueRecordHeadBytes, taken);
        if (head == nullptr) {
            status.code = static_cast<std::int16_t>(taken);
            return 0;
        }
        if (head[0] != file::kValueRecordMark || head[1] == 0 || head[1] > file::kLargestStrictClass) {
            status.code = STASIS_E_MARKER;
            return 0;
        }
    } else if (const std::int32_t result =
                   stasis::fsbuf::positionForRead(fsbuf, position + kValueRecordHeadBytes, kValueReach, kFailedRead);
               result < 0) {
        status.code = static_cast<std::int16_t>(result);
        return 0;
    }
    return (block->flags & STASIS_STOB_F) != 0 ? 1 : 0;
}
