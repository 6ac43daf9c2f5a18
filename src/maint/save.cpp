// StpStasisSave (primitive 275): the two-pass save of a table and the selectors that run its
// passes alone, promote, drop or hide the alternate versions, or rewrite the record of stob 0.
//
// The file is crash safe between the writes of a two-pass save because of the order of the
// steps: pass 1 puts records that name both positions of each dirty stob's pair and carry D;
// the save-state byte 0x57 then makes those new positions the current ones; pass 2 commits the
// records one by one (each is current under either reading), and 0x46 ends the save. Every
// marker write is preceded and followed by a flush, so no record of a later pass reaches the
// disk before the marker that makes it valid.
//
// In a shared database (mode M) a save holds the save lock (layout/file_head.h) for its whole run,
// whatever the selector: the save-state byte belongs to the whole file, so a second save that
// marked it 0x46 while this one stood between its passes would declare this one's half-written
// records committed. A refused lock answers -7 before anything is written; a host that holds the
// lock itself (control command "sl", maint/save_lock.h) runs its saves under its hold. For the
// same reason a save of a shared table that writes the save-state byte (selectors 3, 4 and 105) or
// rewrites the records of the stobs its passes act on (the passes alone, 101 and 102, and the drop
// of alternate versions, 104) and finds the file at 0x57 without being in a save of its own (W
// clear) answers -9 and writes nothing: another process stopped between its passes, its records
// carry D and name their current values at their new positions, and a 0x46 or 0x43 written now
// would turn them back, while a record rewritten from this process's memory would drop that
// save's value of the stob (and at 0x57 a pass-1 record of this process's would count as
// current before anything of it was committed). With W set
// (its own save stopped after 0x57 and is repeated) the records decide whether the file is still
// as that save left it (maint/own_save_check.h). The open procedure finishes a stopped save; the
// host opens again and saves. A save of a database
// that is not shared lets the puts of its records bridge the bytes between them in the buffer
// (fsbuf.h, GapBridging): nobody else writes the file, and each buffer load then goes out in one
// write instead of one per record. Pass 1 lists the stobs it acts on; pass 2 acts on the same ones
// and goes through that list, not through a second walk of every stob of every table.

#include <cstdint>

#include "fsbuf/fsbuf.h"
#include "host/host_object.h"
#include "image/append_lock.h"
#include "layout/file_head.h"
#include "maint/growing_array.h"
#include "maint/own_save_check.h"
#include "maint/save_lock.h"
#include "maint/save_passes.h"
#include "table/stoc.h"

namespace {

using stasis::stoc::statusOf;
namespace layout = stasis::layout;

constexpr std::uint32_t kDescend = 1;

StasisFsbuf *fsbufOf(const StasisStoc *stoc) { return stasis::host::record<StasisFsbuf>(stoc->fsbuf); }

std::int32_t walk(StasisStoc *stoc, StasisFiDoCallback pass) {
    const std::int32_t s = AllFiDo(stoc, pass, nullptr, kDescend);
    return s < 0 ? s : 0;
}

// Positions the stream at the save-state byte and puts `state` there; no flush.
std::int32_t putSaveState(StasisFsbuf *fsbuf, layout::SaveState state) {
    if (const std::int32_t s = StpFsbufSetPos(fsbuf, layout::kSaveStateOffset); s < 0) return s;
    const std::int32_t s = StpFsbufPutByte(fsbuf, state);
    return s < 0 ? s : 0;
}

// The save-state byte between two flushes: the byte reaches the disk after everything written
// before it and before anything written after it. `written` is told once the byte is in the file
// (written back), before the system's flush: from then on the file reads as that state.
template <typename Written>
std::int32_t markOnDisk(StasisFsbuf *fsbuf, layout::SaveState state, Written written) {
    if (const std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return s;
    if (const std::int32_t s = putSaveState(fsbuf, state); s < 0) return s;
    if (const std::int32_t s = stasis::fsbuf::flushbuf(fsbuf, false); s < 0) return s;
    written();
    // The buffer is clean now: StpFsbufFlush would not ask the system to flush.
    return stasis::fsbuf::syncToDisk(fsbuf);
}

void setMode(StasisStoc *stoc, std::uint16_t bits) {
    StasisStatusRecord &status = statusOf(stoc);
    status.mode = static_cast<std::uint16_t>(status.mode | bits);
}

void clearMode(StasisStoc *stoc, std::uint16_t bits) {
    StasisStatusRecord &status = statusOf(stoc);
    status.mode = static_cast<std::uint16_t>(status.mode & ~bits);
}

// Selectors 3 and 4. Any failure ends the save with its status; W then stays as far as the save
// got: clear when pass 1 failed (the file still reads the committed values), set when pass 2 or
// 3 failed (the file reads the new ones, and so do the module's readers).
// The stobs that pass 1 acted on (V and D), in walk order: pass 2 acts on the very same ones, and
// goes through this list rather than walking the whole table again. The list pays where few stobs
// are dirty (a commit after a few stores into a large table): where many are, the memory it
// takes costs more (a page fault for every 256 stobs) than the walk it saves, and pass 1 gives it
// up once more than a quarter of the stobs it has met are dirty. Given up, or without the memory
// for every one, pass 2 walks as before.
struct ActedOn {
    StasisStoc *stoc;
    StasisStobBlock *block;
};
struct PassOneList {
    static constexpr std::size_t kAlwaysKept = 4096;
    stasis::maint::GrowingArray<ActedOn> stobs;
    std::size_t met = 0;
    bool complete = true;

    void note(StasisStoc *stoc, StasisStobBlock *block, bool acted) {
        ++met;
        if (!complete || !acted) return;
        if (!stobs.push({stoc, block}) || (stobs.size() > kAlwaysKept && stobs.size() > met / 4)) {
            complete = false;
            stobs.release();
        }
    }
};
// The list pass 1 is filling: the walk's callbacks have no argument of their own to carry it.
PassOneList *passOneList = nullptr;

class ListingPassOne {
public:
    explicit ListingPassOne(PassOneList &list) { passOneList = &list; }
    ~ListingPassOne() { passOneList = nullptr; }
    ListingPassOne(const ListingPassOne &) = delete;
    ListingPassOne &operator=(const ListingPassOne &) = delete;
};

std::int32_t STASIS_STDCALL Save1Listing(StasisStoc *stoc, std::int32_t fi, StasisStobBlock *block, StasisFsbuf *fsbuf) {
    constexpr std::uint8_t kActs = STASIS_STOB_V | STASIS_STOB_D;
    const bool acts = (block->flags & kActs) == kActs;
    if (const std::int32_t s = Save1(stoc, fi, block, fsbuf); s < 0) return s;
    passOneList->note(stoc, block, acts);
    return 0;
}

std::int32_t passTwo(StasisStoc *stoc, const PassOneList &list) {
    if (!list.complete) return walk(stoc, Save2);
    for (std::size_t i = 0; i < list.stobs.size(); ++i) {
        const ActedOn &acted = list.stobs[i];
        if (const std::int32_t s = Save2(acted.stoc, 0, acted.block, nullptr); s < 0) return s;
    }
    return 0;
}

std::int32_t twoPassSave(StasisStoc *stoc, bool promote) {
    StasisFsbuf *fsbuf = fsbufOf(stoc);
    PassOneList actedOn;
    {
        const ListingPassOne listing(actedOn);
        if (const std::int32_t s = walk(stoc, Save1Listing); s < 0) return s;
    }
    // W as soon as 0x57 is in the file, even if the system's flush after it fails: the file then
    // reads the new positions, and so must this process's readers (and its next save knows the
    // 0x57 for its own).
    if (const std::int32_t s = markOnDisk(fsbuf, layout::kSaveCommitting, [stoc] { setMode(stoc, STASIS_MODE_W); });
        s < 0)
        return s;
    if (const std::int32_t s = passTwo(stoc, actedOn); s < 0) return s;
    if (promote)
        if (const std::int32_t s = walk(stoc, stasis::maint::Save3); s < 0) return s;
    if (const std::int32_t s = markOnDisk(fsbuf, layout::kSaveFinished, [] {}); s < 0) return s;
    clearMode(stoc, promote ? STASIS_MODE_W | STASIS_MODE_H : STASIS_MODE_W);
    return 0;
}

// The selectors that write the save-state byte or rewrite the records of the stobs that their
// passes act on: a save stopped between its passes must not have its 0x57 or its records
// overwritten by them.
bool meetsAStoppedSave(uint32_t selector) {
    switch (selector & 0xFFFFu) {
    case STASIS_SAVE_TWO_PASS:
    case STASIS_SAVE_PROMOTE:
    case STASIS_SAVE_CLEAN:
    case STASIS_SAVE_PASS1:
    case STASIS_SAVE_PASS2:
    case STASIS_SAVE_DROP: return true;
    default: return false;
    }
}

// Under the save lock, before a selector that meets a stopped save: 0, or -9 when another
// process's save stopped between its passes (the host opens again, which finishes it), or a read's
// status. Without W the file's 0x57 can only be another's. With W this process's own save stopped
// after its 0x57 and is now repeated; whose 0x57 the file holds, or whether another process has
// finished that save and saved since, only the records tell (maint/own_save_check.h).
std::int32_t checkNoOtherSaveStopped(StasisStoc *stoc) {
    if ((statusOf(stoc).mode & STASIS_MODE_W) != 0) {
        const std::int32_t s = AllFiDo(stoc, stasis::maint::CheckOwnSaveRecord, nullptr, kDescend);
        return s < 0 ? s : STASIS_OK;
    }
    // The file as it stands: a 0x57 of this process's own that a failed write-back left in the
    // buffer is not another's save, and goes out with the opening flush as before.
    std::uint8_t state = 0;
    if (const std::int32_t s = stasis::fsbuf::readDirectAt(fsbufOf(stoc), layout::kSaveStateOffset, &state, 1);
        s != STASIS_OK)
        return s;
    return state == layout::kSaveCommitting ? STASIS_E_UNCOMMITTED : STASIS_OK;
}

std::int32_t runSelector(StasisStoc *stoc, uint32_t selector);

}  // namespace

extern "C" int32_t STASIS_STDCALL StpStasisSave(StasisStoc *stoc, uint32_t selector) {
    StasisFsbuf *fsbuf = fsbufOf(stoc);
    const bool shared = stasis::stoc::isShared(statusOf(stoc));
    stasis::maint::SaveLock saveLock(fsbuf);
    if (shared)
        if (const std::int32_t s = saveLock.take(); s != STASIS_OK) return s;
    const stasis::fsbuf::GapBridging bridging(!shared);
    if (shared && meetsAStoppedSave(selector))
        if (const std::int32_t s = checkNoOtherSaveStopped(stoc); s != STASIS_OK) return s;
    return runSelector(stoc, selector);
}

namespace {

std::int32_t runSelector(StasisStoc *stoc, uint32_t selector) {
    StasisFsbuf *fsbuf = fsbufOf(stoc);
    if (const std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return s;

    switch (selector & 0xFFFFu) {
    case STASIS_SAVE_ENTRY_ZERO:
        return FreezeStob(stoc, fi2fb(stoc, 0));
    case STASIS_SAVE_TWO_PASS:
        return twoPassSave(stoc, false);
    case STASIS_SAVE_PROMOTE:
        return twoPassSave(stoc, true);
    case STASIS_SAVE_PASS1:
        return walk(stoc, Save1) < 0 ? 1 : 0;
    case STASIS_SAVE_PASS2:
        return walk(stoc, Save2) < 0 ? 1 : 0;
    case STASIS_SAVE_DROP: {
        if (const std::int32_t s = walk(stoc, stasis::maint::SaveDrop); s < 0) return s;
        if (const std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return s;
        clearMode(stoc, STASIS_MODE_H);
        return 0;
    }
    case STASIS_SAVE_CLEAN: {
        if (const std::int32_t s = walk(stoc, stasis::maint::SaveClean); s < 0) return s;
        if (const std::int32_t s = StpFsbufFlush(fsbuf); s < 0) return s;
        return putSaveState(fsbuf, layout::kSaveClean);
    }
    default:
        return STASIS_E_BAD_ARGUMENT;
    }
}

}  // namespace
