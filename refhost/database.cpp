#include "refhost/database.h"

#include <cstddef>
#include <cstring>

#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace refhost {

namespace {

constexpr std::int32_t kThaw = 261, kFzbufFreeze = 265, kSetPosStob = 270,
                       kFreezeValue = 271, kFreezeTable = 272, kThawNumbers = 273, kThawStobs = 274;
constexpr std::uint32_t kFzbufResetCommand = 2;

constexpr std::int32_t kSave = 275;
constexpr std::int32_t kSaveTwoPass = 3, kSavePromote = 4;
constexpr std::uint32_t kRootPositionOffset = offsetof(FileHead, rootRecordPos);

}  // namespace

Database::Database(RefHost &host, std::uint32_t handle, std::uint16_t mode, std::uint16_t pageSize,
                   std::uint16_t stride, std::uint32_t fsbufCapacity)
    : host_(host),
      status_(host.statusRecord(static_cast<std::uint16_t>(mode | STASIS_MODE_O))),
      fsbuf_(host.fsbufObject(fsbufCapacity)),
      fzbuf_(host.fzbufObject(4096)),
      context_(host.contextObject()),
      root_(host, 1, stride, {status_, fsbuf_, fzbuf_}),
      data_(root_.nested(pageSize, stride)) {
    StpFzbufInit(recordOf<StasisFzbuf>(fzbuf_), 0);
    StpFsbufInit(fsbuf(), handle);
}

HostWord Database::call(const TableBuilder &table, std::int32_t number, HostWord a) {
    return StpPrim1Glue(table.tableObject(), context_, 0, 0, 0, a, tagged(number));
}

std::int32_t Database::create() {
    const FileHead head = makeFileHead(0);
    std::uint8_t first[kFirstRecordPosition] = {};
    std::memcpy(first, &head, sizeof head);
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufPutBytes(fsbuf(), first, 0, sizeof first); s < 0) return s;
    return StpFsbufFlush(fsbuf());
}

std::int32_t Database::store(std::int32_t fi, HostWord value) {
    status().code = 0;
    if (data_.put(fi, value, context_) == context_) return status().code;
    // The value in the host's own encoding, alone in the Fzbuf.
    StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), kFzbufResetCommand, 0);
    const HostWord fzbufReceiver = host_.receiver(status_, fzbuf_);
    if (StpPrim1Glue(fzbufReceiver, context_, 0, 0, 0, value, tagged(kFzbufFreeze)) != host_.trueObject())
        return STASIS_E_WRITE;
    call(data_, kFreezeValue, tagged(fi));
    return status().code;
}

std::int32_t Database::commit() {
    status().code = 0;
    // The data table's image, alone in the Fzbuf, becomes root entry 0's new value.
    StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), kFzbufResetCommand, 0);
    if (std::int32_t s = untagged(call(data_, kFreezeTable, tagged(-1))); s < 0) return s;
    if (root_.put(0, data_.tableObject(), context_) == context_) return status().code;
    if (call(root_, kFreezeValue, tagged(0)) == context_) return status().code;

    // The head names root entry 0's record, which therefore needs a place before the save. Until
    // the save has committed it, the record carries D, and a reader takes its committed position.
    StasisStobBlock *rootEntry = fi2fb(recordOf<StasisStoc>(root_.stoc()), 0);
    if (rootEntry->recPos == 0) {
        if (std::int32_t s = FreezeStob(recordOf<StasisStoc>(root_.stoc()), rootEntry); s < 0) return s;
        // Only the position: byte 15 of the head belongs to the save.
        const FileHead head = makeFileHead(rootEntry->recPos);
        if (std::int32_t s = StpFsbufSetPos(fsbuf(), kRootPositionOffset); s < 0) return s;
        if (std::int32_t s = StpFsbufPutBytes(fsbuf(), head.rootRecordPos, 0, sizeof head.rootRecordPos); s < 0)
            return s;
    }

    // The save walks the root table and the data table cached in its entry 0. Under U the values
    // went to the alternate pair, and the save with promotion makes them the primary ones.
    const std::int32_t selector = (status().mode & STASIS_MODE_U) != 0 ? kSavePromote : kSaveTwoPass;
    const HostWord answer = call(root_, kSave, tagged(selector));
    if (answer == context_) return status().code;
    return untagged(answer);
}

std::int32_t Database::load() {
    status().code = 0;
    FileHead head{};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), &head, 0, sizeof head); s < 0) return s;
    StpStasisMisc("ri", root_.stoc(), static_cast<HostWord>(-1), rootRecordPos(head), 0);
    if (call(root_, kSetPosStob, tagged(0)) != host_.trueObject()) return STASIS_E_MARKER;
    if (std::int32_t s = untagged(call(data_, kThawNumbers)); s < 0) return s;
    const StasisTableHeader &counts = data_.headerRecord();
    data_.setCounts(counts.posCount, counts.negCount);
    return untagged(call(data_, kThawStobs));
}

HostWord Database::value(std::int32_t fi) {
    status().code = 0;
    if (call(data_, kSetPosStob, tagged(fi)) == context_) return status_;
    const HostWord fsbufReceiver = host_.receiver(status_, fsbuf_);
    return StpPrim1Glue(fsbufReceiver, context_, 0, 0, 0, 0, tagged(kThaw));
}

}  // namespace refhost
