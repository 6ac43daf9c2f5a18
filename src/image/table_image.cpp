// The version-1 table image: the counts of a table and the stob record position of every entry in
// walk order, assembled in the table's Fzbuf so that it can be written as the value record of the
// stob that holds the table.

#include "fsbuf/fsbuf.h"
#include "layout/byte_order.h"
#include "layout/table_image.h"
#include "table/stoc.h"
#include "table/walk.h"

namespace {

using namespace stasis::stoc;
namespace file = stasis::layout;

std::int32_t STASIS_STDCALL countOnly(StasisStoc *, int32_t, StasisStobBlock *, StasisFsbuf *) { return 0; }

// The number of entries below -1 in use: those in use, less the positive side and entries 0 and
// -1 when their table flags say they are in use.
std::int32_t negativeCountInUse(StasisStoc *stoc) {
    const StasisTableHeader &header = headerOf(stoc);
    std::int32_t k = AllFiDo(stoc, countOnly, nullptr, 0);
    if (k < 0) return k;
    k -= header.posCount > 0 ? header.posCount : 0;
    if ((header.tableFlags & STASIS_TABLE_S) != 0) --k;
    if ((header.tableFlags & STASIS_TABLE_K) != 0 && k > 0) --k;
    return k;
}

// Whether every entry in the table's range is in use. The position list holds one element per
// entry in use while a thaw reads one per entry in range: an entry not in use would shift every
// later element onto the wrong entry and lose the last. -18 for a table with such an entry.
std::int32_t everyEntryInRangeInUse(StasisStoc *stoc) {
    const std::int32_t s = walkEveryEntryByPage(stoc, [](std::byte *block, std::uint32_t count, std::uint32_t stride) {
        for (std::uint32_t i = 0; i < count; ++i, block += stride)
            if ((reinterpret_cast<const StasisStobBlock *>(block)->flags & STASIS_STOB_V) == 0)
                return std::int32_t{STASIS_E_NOT_IN_USE};
        return std::int32_t{0};
    });
    return s < 0 ? s : STASIS_OK;
}

}  // namespace

extern "C" int32_t STASIS_STDCALL StocFreezeFi(StasisStoc *stoc, int32_t, StasisStobBlock *block,
                                               StasisFsbuf *) {
    if (block->recPos == 0)
        if (const std::int32_t s = FreezeStob(stoc, block); s < 0) return s;
    std::uint8_t *element = StpFzbufAssumePut(stasis::host::record<StasisFzbuf>(stoc->fzbuf),
                                              file::kImagePositionBytes);
    if (element == nullptr) return STASIS_E_FLUSH;
    file::storeBE32(element, block->recPos);
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL StpStocFreeze(StasisStoc *stoc, int32_t negativeCount) {
    // Refused before anything is written: no stob record appended, nothing put in the Fzbuf.
    if (const std::int32_t s = everyEntryInRangeInUse(stoc); s < 0) return s;
    // A negative count other than the table's would have the thaw read a list of another length.
    const std::int32_t negCount = headerOf(stoc).negCount;
    if (negativeCount != -1 && negativeCount != (negCount > 0 ? negCount : 0)) return STASIS_E_BAD_ARGUMENT;
    auto *fzbuf = stasis::host::record<StasisFzbuf>(stoc->fzbuf);
    auto *head = reinterpret_cast<file::ImageHead *>(StpFzbufAssumePut(fzbuf, sizeof(file::ImageHead)));
    if (head == nullptr) return STASIS_E_FLUSH;

    StasisTableHeader &header = headerOf(stoc);
    head->mark = file::kImageMark;
    head->version = static_cast<std::uint8_t>(file::kImageVersion);
    file::storeBE16(head->tableFlags, static_cast<std::uint16_t>(header.tableFlags & file::kImageTableFlags));
    head->unused[0] = head->unused[1] = 0;
    header.posCountFrozen = header.posCount;
    file::storeBE32(head->posCount, static_cast<std::uint32_t>(header.posCount));
    file::storeBE32(head->posCountFrozen, static_cast<std::uint32_t>(header.posCountFrozen));

    std::int32_t k = negativeCount;
    if (k == -1) {
        k = negativeCountInUse(stoc);
        if (k < 0) return k;
    }
    // `head` stays valid: counting appends nothing to the Fzbuf.
    file::storeBE32(head->negCount, static_cast<std::uint32_t>(k));
    file::storeBE32(head->negCountFrozen, static_cast<std::uint32_t>(k));

    if (const std::int32_t walked = AllFiDo(stoc, StocFreezeFi, nullptr, 0); walked < 0) return walked;
    // Stob records appended for new stobs reach the file; the caller decides about the system's
    // flush.
    if (const std::int32_t s = stasis::fsbuf::flushbuf(stasis::host::record<StasisFsbuf>(stoc->fsbuf), false);
        s < 0)
        return s;
    return STASIS_OK;
}
