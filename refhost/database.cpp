#include "refhost/database.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <thread>

#include "refhost/block_snapshot.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace refhost {

namespace {

constexpr std::uint32_t kRootPositionOffset = offsetof(FileHead, rootRecordPos);
constexpr std::uint8_t kValueRecordMark = 0xFD;
constexpr std::uint8_t kBlobMark = 0xD5;
constexpr std::uint8_t kImageMark = 0xFE;

// Open procedure, save state 0x46 (or none): a record that still carries D was written by a pass
// 1 that did not reach 0x57. Its committed position is the current one; D is cleared and the
// record rewritten, so that a later save does not take its new position for a committed value.
// This database commits under U with promotion, so no committed record carries O: an O beside D
// was set by the interrupted pass 1 and is cleared with it (the committed value is primary).
// The record carries the flags of the new value, and so does the block thawed from it, while the
// committed value is still the old one. A blob replaced by a frozen value lost its blob flag U in
// pass 1; a held table replaced by another value lost its table flag F, and a blob replaced by a
// table gained F. The committed value record says which it holds by the lead byte after its head:
// the blob mark 0xD5 or the table image mark 0xFE, neither of which begins a frozen value. U is set
// back for a blob, and F is set for a table image and cleared for anything else, so that the held
// tables are read from the records that hold them.
std::int32_t STASIS_STDCALL clearInterruptedPassOne(StasisStoc *stoc, std::int32_t, StasisStobBlock *block,
                                                    StasisFsbuf *) {
    if ((block->flags & STASIS_STOB_V) == 0 || (block->flags & STASIS_STOB_D) == 0) return 0;
    block->flags = static_cast<std::uint8_t>(block->flags & ~(STASIS_STOB_D | STASIS_STOB_O));
    if (block->valPos != 0) {
        std::uint8_t head[3] = {};
        StasisFsbuf *fsbuf = recordOf<StasisFsbuf>(stoc->fsbuf);
        if (std::int32_t s = StpFsbufSetPos(fsbuf, block->valPos); s < 0) return s;
        if (std::int32_t s = StpFsbufGetBytes(fsbuf, head, 0, sizeof head); s < 0) return s;
        if (head[0] == kValueRecordMark) {
            const bool blob = head[2] == kBlobMark, image = head[2] == kImageMark;
            if (blob) block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_U);
            const bool removed = head[2] == kRemovedLead;
            block->flags = static_cast<std::uint8_t>(removed ? block->flags | STASIS_STOB_W
                                                             : block->flags & ~STASIS_STOB_W);
            block->flags = static_cast<std::uint8_t>(image ? block->flags | STASIS_STOB_F
                                                           : block->flags & ~STASIS_STOB_F);
        }
    }
    return FreezeStob(stoc, block);
}

// The save lock of the file, held for the host through control command "sl" until the end of
// the scope.
class HeldSaveLock {
public:
    explicit HeldSaveLock(std::uint32_t handle) : handle_(handle) {}
    ~HeldSaveLock() {
        if (held_) StpStasisMisc("sl", 0, 0, handle_, 0);
    }
    HeldSaveLock(const HeldSaveLock &) = delete;
    HeldSaveLock &operator=(const HeldSaveLock &) = delete;

    // Tries until the lock is had or `wait` has passed: 0, or -7 (another process still holds it),
    // or the command's other status.
    std::int32_t take(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const std::int32_t s = StpStasisMisc("sl", 0, 1, handle_, 0);
            held_ = s == STASIS_OK;
            if (s != STASIS_E_LOCK || std::chrono::steady_clock::now() >= deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::uint32_t handle_;
    bool held_ = false;
};

bool isShared(const StasisStatusRecord &status) { return (status.mode & STASIS_MODE_M) != 0; }

// Why positioning at a table's image (primitive 270) failed: -7 when another handle's lock refused
// the read (on Windows a locked byte refuses reads; the host tries again), else -29, no image
// where the record says.
std::int32_t imageUnreachable(const StasisStatusRecord &status) {
    return status.code == STASIS_E_LOCK ? STASIS_E_LOCK : STASIS_E_MARKER;
}

// Whether `fi` lies in `table`'s range, where its block and value slot exist.
bool inRange(const TableBuilder &table, std::int32_t fi) {
    const StasisTableHeader &header = table.headerRecord();
    return fi <= header.posCount && fi >= -1 - std::int64_t{header.negCount};
}

// An entry as it was before a store: its block and its value slot, put back when the store
// fails, so that the next commit neither loses a value nor invents one.
class EntryBefore {
public:
    EntryBefore(const TableBuilder &table, std::int32_t fi) : stoc_(recordOf<StasisStoc>(table.stoc())), fi_(fi) {
        if (!inRange(table, fi)) return;
        block_ = fi2fb(stoc_, fi);
        bytes_ = table.headerRecord().blockSize == 20 ? sizeof(StasisStobBlockAlt) : sizeof(StasisStobBlock);
        std::memcpy(saved_, block_, bytes_);
        slot_ = fi2val(stoc_, fi, 0);
    }
    bool inUse() const { return block_ != nullptr && (saved_[0] & STASIS_STOB_V) != 0; }
    bool wasDirty() const { return block_ != nullptr && (saved_[0] & STASIS_STOB_D) != 0; }
    // The block and the slot as they were.
    void restore() const {
        if (block_ == nullptr) return;
        restoreValue();
        std::memcpy(block_, saved_, bytes_);
    }
    // The slot and the flags that describe it (C and F) as they were; the positions and the
    // other flags as they are.
    void restoreValue() const {
        if (block_ == nullptr) return;
        fi2val(stoc_, fi_, slot_);
        constexpr std::uint8_t kSlotFlags = STASIS_STOB_C | STASIS_STOB_F;
        block_->flags = static_cast<std::uint8_t>((block_->flags & ~kSlotFlags) | (saved_[0] & kSlotFlags));
    }

private:
    StasisStoc *stoc_;
    std::int32_t fi_;
    StasisStobBlock *block_ = nullptr;
    std::size_t bytes_ = 0;
    std::uint8_t saved_[sizeof(StasisStobBlockAlt)] = {};
    HostWord slot_ = 0;
};

// The value of an entry whose record was just written leaves its slot: nil there, C cleared, D
// kept. The save needs only the block, and values are read from the file. A held table stays
// cached: the save and the compress walk into it.
void dropWrittenValue(const TableBuilder &table, std::int32_t fi, HostWord nil) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    StasisStobBlock *block = fi2fb(stoc, fi);
    if ((block->flags & (STASIS_STOB_C | STASIS_STOB_F)) != STASIS_STOB_C) return;
    fi2val(stoc, fi, nil);
    block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_C);
}

// Runs `work`, answering STASIS_E_NO_MEMORY where the host heap (or the host's own memory) had
// no room for it.
template <typename Work>
std::int32_t orNoMemory(Work &&work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return STASIS_E_NO_MEMORY;
    }
}

// The library writes a stored value over the record named by the new member of the entry's pair
// when the value fits it. In a shared database that record may no longer be this user's to
// rewrite: another user's save exchanges the pair of every entry it commits, so the record that
// this table, read before that save, names as new is the other user's committed value, and a
// write in place would destroy it before this user's commit is refused. Only an entry stored since
// this table was read or committed (D) names a new record that this process wrote itself and no
// save has committed; any other entry forgets its new member, so that its value is appended. The
// price: in a shared database each commit of a changed value adds a record, which a compress
// reclaims.
void appendUnlessOwnNewRecord(const TableBuilder &table, std::int32_t fi, bool wasDirty, std::uint16_t mode) {
    if ((mode & STASIS_MODE_M) == 0 || wasDirty) return;
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    StasisStobBlock *block = fi2fb(stoc, fi);
    if (block == nullptr) return;
    if ((mode & STASIS_MODE_U) == 0) {
        block->valPosNew = 0;
    } else if (table.headerRecord().blockSize == 20) {
        reinterpret_cast<StasisStobBlockAlt *>(block)->altPosNew = 0;
    }
}

std::uint32_t loadBE32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Database::Database(RefHost &host, std::uint32_t handle, std::uint16_t mode, std::uint16_t pageSize,
                   std::uint16_t stride, std::uint32_t fsbufCapacity)
    : host_(host),
      status_(host.statusRecord(static_cast<std::uint16_t>(mode | STASIS_MODE_O))),
      fsbuf_(host.fsbufObject(fsbufCapacity)),
      fzbuf_(host.fzbufObject(4096)),
      context_(host.sharedContext()),
      fsbufReceiver_(host.receiver(status_, fsbuf_)),
      fzbufReceiver_(host.receiver(status_, fzbuf_)),
      stringHead_(host.byteObject(kStringHeadBytes)),
      fsbufCapacity_(fsbufCapacity),
      pageSize_(pageSize),
      stride_(stride),
      root_(host, 1, stride, {status_, fsbuf_, fzbuf_}),
      data_(root_.nested(pageSize, stride, ValuePages::shared)) {
    StpFzbufInit(recordOf<StasisFzbuf>(fzbuf_), 0);
    StpFsbufInit(fsbuf(), handle);
}

HostWord Database::call(const TableBuilder &table, std::int32_t number, HostWord a, HostWord b) {
    return StpPrim1Glue(table.tableObject(), context_, 0, 0, b, a, tagged(number));
}

std::int32_t Database::answered(HostWord answer) {
    return answer == context_ ? status().code : untagged(answer);
}

std::int32_t Database::create() {
    const FileHead head = makeFileHead(0);
    std::uint8_t first[kFirstRecordPosition] = {};
    std::memcpy(first, &head, sizeof head);
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufPutBytes(fsbuf(), first, 0, sizeof first); s < 0) return s;
    return StpFsbufFlush(fsbuf());
}

std::int32_t Database::store(std::int32_t fi, HostWord value) { return storeIn(data_, fi, value); }

Database::~Database() {
    // The Fzbuf's chunks beyond the first are the library's memory.
    StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), STASIS_FZBUF_CMD_RESET, 0);
    releaseRetiredTables(true);
    for (HeldTable &held : held_) held.table.releaseObjects();
    data_.releaseObjects();
    root_.releaseObjects();
    HostHeap &heap = host_.heap();
    for (HostWord object : {fsbufReceiver_, fzbufReceiver_, stringHead_, fzbuf_, fsbuf_, status_}) heap.release(object);
}

std::int32_t Database::reserve(std::int32_t count) {
    return orNoMemory([&] {
        data_.setCounts(count, 0);
        return STASIS_OK;
    });
}

template <typename Freeze>
std::int32_t Database::storeFrozen(const TableBuilder &table, std::int32_t fi, HostWord value, Freeze &&freeze) {
    status().code = 0;
    const EntryBefore before(table, fi);
    if (table.put(fi, value, context_) == context_) return status().code;
    appendUnlessOwnNewRecord(table, fi, before.wasDirty(), status().mode);
    StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), STASIS_FZBUF_CMD_RESET, 0);
    if (const std::int32_t s = freeze(); s != 0) {
        before.restore();
        return s;
    }
    call(table, STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI, tagged(fi));
    if (const std::int32_t s = status().code; s != 0) {
        // The library cleared D of an entry in use: its committed value is current. A new entry
        // goes out of use again.
        if (before.inUse())
            before.restoreValue();
        else
            before.restore();
        return s;
    }
    dropWrittenValue(table, fi, host_.nil());
    if (!retired_.empty()) releaseRetiredTables(false);
    return STASIS_OK;
}

std::int32_t Database::storeIn(const TableBuilder &table, std::int32_t fi, HostWord value) {
    // The value in the host's own encoding, alone in the Fzbuf.
    return storeFrozen(table, fi, value, [&]() -> std::int32_t {
        const HostWord frozen =
            StpPrim1Glue(fzbufReceiver_, context_, 0, 0, 0, value, tagged(STASIS_PRIM_FZBUF_FREEZE));
        return frozen == host_.trueObject() ? STASIS_OK : STASIS_E_WRITE;
    });
}

std::int32_t Database::storeBytesIn(const TableBuilder &table, std::int32_t fi, std::span<const std::uint8_t> bytes) {
    status().code = 0;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const HostWord object = host_.heap().tryAllocate(host_.byteArrayClass(), ObjectFormat::bytes, length);
    if (object == 0) return STASIS_E_NO_MEMORY;
    if (length != 0) std::memcpy(recordOf<std::uint8_t>(object), bytes.data(), length);
    // The lead byte and the length, high byte first, as one object; then the bytes as another.
    const std::int32_t s = storeFrozen(table, fi, object, [&]() -> std::int32_t {
        auto *head = recordOf<std::uint8_t>(stringHead_);
        head[0] = kByteStringLead;
        for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        if (StpPrim1Glue(fzbufReceiver_, context_, 0, 0, 0, stringHead_, tagged(STASIS_PRIM_FZBUF_PUT_HUGE)) ==
            context_)
            return status().code != 0 ? std::int32_t{status().code} : std::int32_t{STASIS_E_WRITE};
        if (length != 0 &&
            StpPrim1Glue(fzbufReceiver_, context_, 0, 0, 0, object, tagged(STASIS_PRIM_FZBUF_PUT_HUGE)) == context_)
            return status().code != 0 ? std::int32_t{status().code} : std::int32_t{STASIS_E_WRITE};
        return STASIS_OK;
    });
    // Written or not, the entry no longer names the object.
    host_.heap().release(object);
    return s;
}

std::int32_t Database::storeRemovedIn(const TableBuilder &table, std::int32_t fi) {
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(table.stoc()), fi);
    if (block == nullptr) return STASIS_E_NOT_IN_USE;
    // nil in the slot, the removed value's one byte in the record; a failed store puts the entry
    // back as storeFrozen does for any value.
    const std::int32_t s = storeFrozen(table, fi, host_.nil(), [&]() -> std::int32_t {
        if (StpPrim1Glue(fzbufReceiver_, context_, 0, 0, 0, tagged(kRemovedLead), tagged(STASIS_PRIM_FZBUF_PUT_BYTE)) ==
            context_)
            return status().code != 0 ? std::int32_t{status().code} : std::int32_t{STASIS_E_WRITE};
        return STASIS_OK;
    });
    if (s == STASIS_OK) block->flags = static_cast<std::uint8_t>(block->flags | STASIS_STOB_W);
    return s;
}

std::int32_t Database::holdTable(std::int32_t fi, std::int32_t count) {
    return orNoMemory([&] {
        // The entry keeps the table object cached: its page needs a value page of its own.
        data_.ownValuePageFor(fi);
        TableBuilder table = data_.nested(pageSize_, stride_, ValuePages::shared);
        try {
            table.setCounts(count, 0);
            held_.push_back({fi, table});
        } catch (const std::bad_alloc &) {
            table.releaseObjects();
            throw;
        }
        return STASIS_OK;
    });
}

const TableBuilder *Database::heldTable(std::int32_t fi) const {
    for (const HeldTable &held : held_)
        if (held.fi == fi) return &held.table;
    return nullptr;
}

TableBuilder *Database::heldTable(std::int32_t fi) {
    for (HeldTable &held : held_)
        if (held.fi == fi) return &held.table;
    return nullptr;
}

void Database::releaseTable(std::int32_t fi) {
    // Held tables are not assignable (a table builder refers to its host): the list is rebuilt.
    // The table's objects go back to the heap once its entry no longer caches it.
    std::vector<HeldTable> kept;
    kept.reserve(held_.size());
    for (HeldTable &held : held_) (held.fi != fi ? kept : retired_).push_back(std::move(held));
    held_.swap(kept);
    releaseRetiredTables(false);
}

void Database::releaseRetiredTables(bool all) {
    auto *dataStoc = recordOf<StasisStoc>(data_.stoc());
    std::vector<HeldTable> waiting;
    for (HeldTable &retired : retired_) {
        const bool cached = !all && inRange(data_, retired.fi) &&
                            fi2val(dataStoc, retired.fi, 0) == retired.table.tableObject();
        if (cached)
            waiting.push_back(std::move(retired));
        else
            retired.table.releaseObjects();
    }
    retired_.swap(waiting);
}

std::int32_t Database::storeNested(std::int32_t fi, std::int32_t nestedFi, HostWord value) {
    const TableBuilder *table = heldTable(fi);
    return table == nullptr ? STASIS_E_NOT_IN_USE : storeIn(*table, nestedFi, value);
}

HostWord Database::nestedValue(std::int32_t fi, std::int32_t nestedFi) {
    const TableBuilder *table = heldTable(fi);
    return table == nullptr ? status_ : valueIn(*table, nestedFi);
}

std::int32_t Database::saveSelector() {
    return (status().mode & STASIS_MODE_U) != 0 && !keepAlternates_ ? STASIS_SAVE_PROMOTE : STASIS_SAVE_TWO_PASS;
}

std::int32_t Database::storeNilInReservedEntries(const TableBuilder &table) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    const StasisTableHeader &header = table.headerRecord();
    const auto fill = [&](std::int32_t fi) -> std::int32_t {
        if ((fi2fb(stoc, fi)->flags & STASIS_STOB_V) != 0) return 0;
        return storeIn(table, fi, host_.nil());
    };
    for (std::int32_t fi = 1; fi <= header.posCount; ++fi)
        if (std::int32_t s = fill(fi); s != 0) return s;
    for (std::int32_t fi = -2; fi >= -1 - header.negCount; --fi)
        if (std::int32_t s = fill(fi); s != 0) return s;
    return 0;
}

std::int32_t Database::commit() {
    return orNoMemory([&] { return commitUnderSharing(); });
}

std::int32_t Database::commitUnderSharing() {
    status().code = 0;
    releaseRetiredTables(false);
    if (!isShared(status())) return commitUnderSaveLock();
    HeldSaveLock lock(fsbuf()->hFile);
    if (std::int32_t s = lock.take(std::chrono::milliseconds(0)); s != STASIS_OK) return s;
    if (std::int32_t s = readyToCommit(); s != STASIS_OK) return s;
    const std::int32_t committed = commitUnderSaveLock();
    // What this commit wrote is what the next one must find. Should the images not be read back,
    // the next commit asks for a reload rather than trust an unknown file.
    if (committed == STASIS_OK && readCommittedImages(seen_) != STASIS_OK) seen_ = CommittedImages{~0u, {}, {}};
    return committed;
}

HostWord Database::callCommittingAtOnce(const TableBuilder &table, std::int32_t number, HostWord a, HostWord b) {
    status().code = 0;
    if (!isShared(status())) return call(table, number, a, b);
    // A blob store rewrites the entry's record and commits it at once. Without the save lock it
    // could run between the passes of another process's save, whose pass 2 then writes that
    // process's record of the entry over it; without the check it would put the blob over a value
    // (or a held table) that another user committed after this user read the file, which this
    // user has never seen. It is refused like a commit instead, writing nothing.
    const auto refused = [this](std::int32_t s) {
        status().code = static_cast<std::int16_t>(s);
        return context_;
    };
    HeldSaveLock lock(fsbuf()->hFile);
    if (std::int32_t s = lock.take(std::chrono::milliseconds(0)); s != STASIS_OK) return refused(s);
    if (std::int32_t s = readyToCommit(); s != STASIS_OK) return refused(s);
    status().code = 0;
    const HostWord answer = call(table, number, a, b);
    // The record of the entry is committed now: a held table that the blob replaced is no longer
    // among the images the next commit must find.
    if (answer != context_ && readCommittedImages(seen_) != STASIS_OK) seen_ = CommittedImages{~0u, {}, {}};
    return answer;
}

std::int32_t Database::readyToCommit() {
    if ((status().mode & STASIS_MODE_W) != 0) {
        // This database's last save stopped after its 0x57 (W): it is finished first, before
        // anything new is written. The save checks every record against what its interrupted run
        // can have left, and answers -9, writing nothing, when another process has saved since.
        // The images it commits are this database's own.
        const HostWord answer = call(root_, STASIS_PRIM_SAVE, tagged(saveSelector()));
        if (answer == context_) return status().code;
        if (std::int32_t s = untagged(answer); s != STASIS_OK) return s;
        if (std::int32_t s = readCommittedImages(seen_); s != STASIS_OK) return s;
    }
    return checkNoOtherCommit();
}

std::int32_t Database::commitUnderSaveLock() {
    // A table image lists the entries in use and a load reads one position per entry in range:
    // an entry reserved and never stored gets nil, so that no image has a hole (the library
    // refuses one).
    if (std::int32_t s = storeNilInReservedEntries(data_); s != 0) return s;
    for (const HeldTable &held : held_)
        if (std::int32_t s = storeNilInReservedEntries(held.table); s != 0) return s;
    // Each held table's image becomes its entry's new value, before the data table's image.
    for (const HeldTable &held : held_) {
        StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), STASIS_FZBUF_CMD_RESET, 0);
        if (std::int32_t s = answered(call(held.table, STASIS_PRIM_STOC_FREEZE, tagged(-1))); s < 0) return s;
        if (data_.put(held.fi, held.table.tableObject(), context_) == context_) return status().code;
        if (call(data_, STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI, tagged(held.fi)) == context_)
            return status().code;
    }
    // The data table's image, alone in the Fzbuf, becomes root entry 0's new value.
    StpFzbufMisc(recordOf<StasisFzbuf>(fzbuf_), STASIS_FZBUF_CMD_RESET, 0);
    if (std::int32_t s = answered(call(data_, STASIS_PRIM_STOC_FREEZE, tagged(-1))); s < 0) return s;
    if (root_.put(0, data_.tableObject(), context_) == context_) return status().code;
    if (call(root_, STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI, tagged(0)) == context_) return status().code;

    // The head names root entry 0's record, which therefore needs a place before the save. Until
    // the save has committed it, the record carries D, and a reader takes its committed position.
    StasisStobBlock *rootEntry = fi2fb(recordOf<StasisStoc>(root_.stoc()), 0);
    if (rootEntry->recPos == 0) {
        if (std::int32_t s = FreezeStob(recordOf<StasisStoc>(root_.stoc()), rootEntry); s < 0) return s;
        if (std::int32_t s = nameRootRecord(fsbuf()); s < 0) return s;
    }

    // The save walks the root table and the data table cached in its entry 0. Under U the values
    // went to the alternate pair, and the save with promotion makes them the primary ones.
    const HostWord answer = call(root_, STASIS_PRIM_SAVE, tagged(saveSelector()));
    if (answer == context_) return status().code;
    return untagged(answer);
}

std::int32_t Database::load() {
    return orNoMemory([&] { return loadUnderSharing(); });
}

std::int32_t Database::loadUnderSharing() {
    status().code = 0;
    if (!isShared(status())) return loadUnderSaveLock();
    // The repair at 0x46 and the finishing save at 0x57 rewrite records: another process's save
    // must not run meanwhile, nor may this open read a file that such a save is changing.
    HeldSaveLock lock(fsbuf()->hFile);
    if (std::int32_t s = lock.take(openLockWait_); s != STASIS_OK) return s;
    // Bytes buffered before the lock was had may be older than the file.
    if (std::int32_t s = StpFsbufEmpty(fsbuf()); s != STASIS_OK) return s;
    const std::int32_t read = loadUnderSaveLock();
    if (read < 0) return read;
    if (std::int32_t s = readCommittedImages(seen_); s != STASIS_OK) return s;
    return read;
}

std::int32_t Database::loadUnderSaveLock() {
    FileHead head{};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), &head, 0, sizeof head); s < 0) return s;
    // At 0x57 a save was interrupted after its first pass: a record that carries D names its
    // current value at the new position of its pair, which is what the library's readers take
    // while W is set.
    const bool committing = head.saveState == kSaveCommitting;
    if (committing) status().mode = static_cast<std::uint16_t>(status().mode | STASIS_MODE_W);
    // "ri" reports no result; a read of the record that another handle's lock refused leaves -7 in
    // the status code (the first record of a compacted file covers the append lock at 35).
    status().code = 0;
    StpStasisMisc("ri", root_.stoc(), static_cast<HostWord>(-1), rootRecordPos(head), 0);
    if (status().code == STASIS_E_LOCK) return STASIS_E_LOCK;
    auto *rootStoc = recordOf<StasisStoc>(root_.stoc());
    // Root entry 0 names the data table's image, which is read before the other stobs.
    if (!committing)
        if (std::int32_t s = clearInterruptedPassOne(rootStoc, 0, fi2fb(rootStoc, 0), nullptr); s < 0) return s;
    if (call(root_, STASIS_PRIM_STOC_SET_POS_STOB, tagged(0)) != host_.trueObject()) return imageUnreachable(status());
    if (std::int32_t s = answered(call(data_, STASIS_PRIM_STOC_THAW_NUMBERS)); s < 0) return s;
    if (std::int32_t s = checkCounts(data_); s < 0) return s;
    const StasisTableHeader &counts = data_.headerRecord();
    data_.setCounts(counts.posCount, counts.negCount);
    const std::int32_t read = answered(call(data_, STASIS_PRIM_STOC_THAW_STOBS));
    if (read < 0) return read;

    // The data table as root entry 0's cached value, so that a walk of the root reaches it, and
    // the tables its entries hold likewise: both the finishing save and the repair below walk them.
    StpStocCacheCtrl(rootStoc, 0, data_.tableObject(), STASIS_CACHE_STORE, 0);
    if (std::int32_t s = loadHeldTables(!committing); s < 0) return s;
    if (committing) {
        // The interrupted save is finished as the commit runs it: pass 2 commits the records,
        // under U the alternate versions are promoted, 0x46 ends it.
        const HostWord answer = call(root_, STASIS_PRIM_SAVE, tagged(saveSelector()));
        if (answer == context_) return status().code;
        if (std::int32_t s = untagged(answer); s < 0) return s;
        return read;
    }
    if (std::int32_t s = AllFiDo(rootStoc, clearInterruptedPassOne, nullptr, 1); s < 0) return s;
    if (std::int32_t s = StpFsbufFlush(fsbuf()); s < 0) return s;
    return read;
}

std::int32_t Database::committedImage(std::uint32_t recordPos, std::vector<std::uint8_t> &image) {
    image.clear();
    const std::uint32_t blockSize = stride_ - 4u;
    std::uint8_t record[20] = {};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), recordPos); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), record, 0, blockSize); s < 0) return s;
    if (record[0] != 0xFF) return STASIS_E_MARKER;
    const bool alternate = (record[11] & STASIS_STOB_O) != 0 && blockSize == 20;
    const std::uint32_t valuePos = loadBE32(record + (alternate ? 12 : 2));
    if (valuePos == 0) return STASIS_OK;
    // The value record's mark and class, then the image: its 22-byte head and 4 bytes per entry.
    constexpr std::uint32_t kValueHead = 2, kImageHead = 22;
    std::uint8_t head[kValueHead + kImageHead] = {};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), valuePos); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), head, 0, sizeof head); s < 0) return s;
    if (head[0] != 0xFD || head[kValueHead] != 0xFE) return STASIS_E_MARKER;
    const std::uint8_t *imageHead = head + kValueHead;
    const std::uint16_t tableFlags = static_cast<std::uint16_t>(imageHead[2] << 8 | imageHead[3]);
    const std::uint64_t entries = std::uint64_t{(tableFlags & 1u) != 0} + ((tableFlags & 2u) != 0) +
                                  loadBE32(imageHead + 6) + loadBE32(imageHead + 14);
    // A count from a damaged record: no image lists more entries than the file has room for.
    if (entries * 4 > fileBytes()) return STASIS_E_MARKER;
    image.assign(imageHead, imageHead + kImageHead);
    image.resize(kImageHead + static_cast<std::size_t>(entries * 4));  // below the file size, checked above
    if (entries == 0) return STASIS_OK;
    const std::int32_t s = StpFsbufGetBytes(fsbuf(), image.data(), kImageHead, static_cast<std::uint32_t>(entries * 4));
    return s < 0 ? s : STASIS_OK;
}

std::int32_t Database::readCommittedImages(CommittedImages &images) {
    images = CommittedImages{};
    FileHead head{};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), &head, 0, sizeof head); s < 0) return s;
    images.rootRecordPos = rootRecordPos(head);
    if (images.rootRecordPos == 0) return STASIS_OK;
    if (std::int32_t s = committedImage(images.rootRecordPos, images.data); s < 0) return s;
    auto *dataStoc = recordOf<StasisStoc>(data_.stoc());
    for (const HeldTable &held : held_) {
        std::vector<std::uint8_t> image;
        const std::uint32_t recPos = fi2fb(dataStoc, held.fi)->recPos;
        if (recPos != 0)
            if (std::int32_t s = committedImage(recPos, image); s < 0) return s;
        images.held.emplace_back(held.fi, std::move(image));
    }
    return STASIS_OK;
}

std::int32_t Database::checkNoOtherCommit() {
    // Read what the file holds now, not what the buffer kept from before.
    if (std::int32_t s = StpFsbufEmpty(fsbuf()); s != STASIS_OK) return s;
    FileHead head{};
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), 0); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), &head, 0, sizeof head); s < 0) return s;
    // Another process's save stopped between its passes: the open finishes it.
    if (head.saveState == kSaveCommitting) return kReloadNeeded;
    if (rootRecordPos(head) != seen_.rootRecordPos) return kReloadNeeded;
    if (seen_.rootRecordPos == 0) return STASIS_OK;
    // The images are written over the new members of root entry 0 and of the holding entries:
    // those must not hold another user's committed images.
    if (std::int32_t s = checkEntryCommittedAsRead(root_, 0); s != STASIS_OK) return s;
    for (const auto &[fi, seenImage] : seen_.held)
        if (std::int32_t s = checkEntryCommittedAsRead(data_, fi); s != STASIS_OK) return s;
    std::vector<std::uint8_t> image;
    if (std::int32_t s = committedImage(seen_.rootRecordPos, image); s < 0) return s;
    if (image != seen_.data) return kReloadNeeded;
    // The held tables as they were read or committed; a table held since then has no committed
    // image of this user's yet, and its entry counts as one both users may have changed.
    auto *dataStoc = recordOf<StasisStoc>(data_.stoc());
    for (const auto &[fi, seenImage] : seen_.held) {
        const std::uint32_t recPos = fi2fb(dataStoc, fi)->recPos;
        if (recPos == 0) continue;
        if (std::int32_t s = committedImage(recPos, image); s < 0) return s;
        if (image != seenImage) return kReloadNeeded;
    }
    return STASIS_OK;
}

std::int32_t Database::checkEntryCommittedAsRead(const TableBuilder &table, std::int32_t fi) {
    auto *stoc = recordOf<StasisStoc>(table.stoc());
    const StasisTableHeader &header = table.headerRecord();
    const bool inRange = (fi >= 0 && fi <= header.posCount) || (fi < 0 && fi >= -1 - header.negCount);
    if (!inRange) return STASIS_OK;  // the store itself refuses it
    const StasisStobBlock *block = fi2fb(stoc, fi);
    if ((block->flags & STASIS_STOB_V) == 0 || block->recPos == 0) return STASIS_OK;
    const std::uint32_t blockSize = stride_ - 4u;
    std::uint8_t record[20] = {};
    if (std::int32_t s = StpFsbufEmpty(fsbuf()); s != STASIS_OK) return s;
    if (std::int32_t s = StpFsbufSetPos(fsbuf(), block->recPos); s < 0) return s;
    if (std::int32_t s = StpFsbufGetBytes(fsbuf(), record, 0, blockSize); s < 0) return s;
    if (record[0] != 0xFF) return STASIS_E_MARKER;
    const bool sameMembers =
        loadBE32(record + 2) == block->valPos && (record[11] & STASIS_STOB_O) == (block->flags & STASIS_STOB_O) &&
        (blockSize != 20 || loadBE32(record + 12) == reinterpret_cast<const StasisStobBlockAlt *>(block)->altPos);
    return sameMembers ? STASIS_OK : kReloadNeeded;
}

std::int32_t Database::checkCounts(const TableBuilder &table) {
    // An image lists 4 bytes per entry: no file holds the image of more entries than a quarter of
    // its size. Counts from a damaged image would otherwise size the table's pages.
    const StasisTableHeader &counts = table.headerRecord();
    if (counts.posCount < 0 || counts.negCount < 0) return STASIS_E_MARKER;
    const std::uint64_t entries = std::uint64_t{static_cast<std::uint32_t>(counts.posCount)} +
                                  static_cast<std::uint32_t>(counts.negCount) + 2;
    if (entries * 4 > fileBytes()) return STASIS_E_MARKER;
    return 0;
}

std::int32_t Database::nameRootRecord(StasisFsbuf *target) {
    // Only the position: byte 15 of the head belongs to the save.
    const FileHead head = makeFileHead(fi2fb(recordOf<StasisStoc>(root_.stoc()), 0)->recPos);
    if (std::int32_t s = StpFsbufSetPos(target, kRootPositionOffset); s < 0) return s;
    return StpFsbufPutBytes(target, head.rootRecordPos, 0, sizeof head.rootRecordPos);
}

std::int32_t Database::compress(std::uint32_t targetHandle) {
    status().code = 0;
    const HostWord targetObject =
        host_.heap().tryAllocate(host_.byteArrayClass(), ObjectFormat::bytes, kFsbufHeadBytes + fsbufCapacity_);
    if (targetObject == 0) return STASIS_E_NO_MEMORY;
    // The target's Fsbuf serves the copy only: afterwards this database's own Fsbuf is bound to
    // the target file.
    const std::int32_t s = orNoMemory([&] { return compressInto(targetObject, targetHandle); });
    host_.heap().release(targetObject);
    return s;
}

std::int32_t Database::compressInto(HostWord targetObject, std::uint32_t targetHandle) {
    auto *target = recordOf<StasisFsbuf>(targetObject);
    StpFsbufInit(target, targetHandle);
    // The blocks as they describe the source, kept before the primitive gives them the copy's
    // positions: a copy that cannot be finished is given up and the blocks are put back. Reading
    // the tables from the source again instead could fail as well, and leave them naming
    // positions of the copy for the next commit to write into the source.
    BlockSnapshot source;
    source.take(root_);
    source.take(data_);
    for (const HeldTable &held : held_) source.take(held.table);
    // The root table's walk reaches the data table cached in root entry 0; the target's head is
    // the source's until root entry 0's new record is named in it.
    // A compress that fails leaves the tables describing the source.
    const HostWord answer = call(root_, STASIS_PRIM_COMPRESS, targetObject);
    if (answer == context_) return status().code;
    if (std::int32_t s = untagged(answer); s < 0) return s;
    // The tables describe the target now (a compress refuses tables with values not committed,
    // so the source holds all that they held).
    std::int32_t s = nameRootRecord(target);
    if (s >= 0) s = StpFsbufFlush(target);
    if (s < 0) {
        source.restore();
        return s;
    }
    StpFsbufInit(fsbuf(), targetHandle);
    // A shared commit compares the target's images from now on.
    if (isShared(status()))
        if (readCommittedImages(seen_) != STASIS_OK) seen_ = CommittedImages{~0u, {}, {}};
    return STASIS_OK;
}

std::int32_t Database::loadHeldTables(bool repair) {
    // Tables held before this load: the stobs just read cache nothing, so nothing names them.
    for (HeldTable &held : held_) retired_.push_back(std::move(held));
    held_.clear();
    releaseRetiredTables(true);
    auto *dataStoc = recordOf<StasisStoc>(data_.stoc());
    for (std::int32_t fi = 1; fi <= data_.headerRecord().posCount; ++fi) {
        StasisStobBlock *entry = fi2fb(dataStoc, fi);
        // Like root entry 0, the entry is put right before its image is read: with the O that an
        // interrupted pass 1 under U set beside D, the reader would take the alternate pair. The
        // repair comes before F is looked at, since it sets F from the committed value.
        if (repair && (entry->flags & STASIS_STOB_V) != 0)
            if (std::int32_t s = clearInterruptedPassOne(dataStoc, fi, entry, nullptr); s < 0) return s;
        if ((entry->flags & STASIS_STOB_F) == 0) continue;
        data_.ownValuePageFor(fi);
        held_.push_back({fi, data_.nested(pageSize_, stride_, ValuePages::shared)});
        const TableBuilder &table = held_.back().table;
        // The entry's value is the held table's image: counts, pages, stobs.
        if (call(data_, STASIS_PRIM_STOC_SET_POS_STOB, tagged(fi)) != host_.trueObject())
            return imageUnreachable(status());
        if (std::int32_t s = answered(call(table, STASIS_PRIM_STOC_THAW_NUMBERS)); s < 0) return s;
        if (std::int32_t s = checkCounts(table); s < 0) return s;
        held_.back().table.setCounts(table.headerRecord().posCount, table.headerRecord().negCount);
        if (std::int32_t s = answered(call(table, STASIS_PRIM_STOC_THAW_STOBS)); s < 0) return s;
        StpStocCacheCtrl(dataStoc, fi, table.tableObject(), STASIS_CACHE_STORE, 0);
    }
    return 0;
}

HostWord Database::value(std::int32_t fi) { return valueIn(data_, fi); }

std::uint32_t Database::fileBytes() {
    fileBytes_ = StpFsbufSize(fsbuf());
    return fileBytes_;
}

HostWord Database::valueIn(const TableBuilder &table, std::int32_t fi) {
    status().code = 0;
    if (call(table, STASIS_PRIM_STOC_SET_POS_STOB, tagged(fi)) == context_) return status_;
    return StpPrim1Glue(fsbufReceiver_, context_, 0, 0, 0, 0, tagged(STASIS_PRIM_FSBUF_THAW));
}

std::int32_t Database::bytesIn(const TableBuilder &table, std::int32_t fi, std::vector<std::uint8_t> &bytes) {
    status().code = 0;
    bytes.clear();
    if (call(table, STASIS_PRIM_STOC_SET_POS_STOB, tagged(fi)) == context_) return status().code;
    // The lead byte and the length in one transfer. A value too short for them (a small value at
    // the end of the file) is read again byte by byte, so that it is told apart as no string.
    std::uint32_t length = 0;
    const HostWord headAnswer =
        StpPrim1Glue(fsbufReceiver_, context_, 0, 0, 0, stringHead_, tagged(STASIS_PRIM_FSBUF_GET_OBJECT));
    if (headAnswer != context_ && untagged(headAnswer) >= 0) {
        const auto *head = recordOf<std::uint8_t>(stringHead_);
        if (head[0] != kByteStringLead) return STASIS_E_MARKER;
        for (int i = 1; i <= 4; ++i) length = (length << 8) | head[i];
    } else if (std::int32_t s = stringHeadByBytes(table, fi, length); s != 0) {
        return s;
    }
    if (length == 0) return 0;
    // A length from a damaged file can be anything; no string is longer than the file. The size
    // is asked again only when the one known is too small: the file may have grown since.
    if (length > fileBytes_ && length > fileBytes()) return STASIS_E_MARKER;
    const HostWord object = host_.heap().tryAllocate(host_.byteArrayClass(), ObjectFormat::bytes, length);
    if (object == 0) return STASIS_E_NO_MEMORY;
    const HostWord answer =
        StpPrim1Glue(fsbufReceiver_, context_, 0, 0, 0, object, tagged(STASIS_PRIM_FSBUF_GET_OBJECT));
    std::int32_t s = answer == context_ ? status().code : untagged(answer);
    if (s >= 0) {
        const auto *body = recordOf<std::uint8_t>(object);
        bytes.assign(body, body + length);
        s = 0;
    }
    // The bytes are the caller's now; the object is referenced nowhere else.
    host_.heap().release(object);
    return s;
}

std::int32_t Database::stringHeadByBytes(const TableBuilder &table, std::int32_t fi, std::uint32_t &length) {
    if (call(table, STASIS_PRIM_STOC_SET_POS_STOB, tagged(fi)) == context_) return status().code;
    // A byte, or a negative status.
    const auto getByte = [&]() -> std::int32_t {
        const HostWord answer =
            StpPrim1Glue(fsbufReceiver_, context_, 0, 0, 0, 0, tagged(STASIS_PRIM_FSBUF_GET_BYTE));
        return answer == context_ ? STASIS_E_READ : untagged(answer);
    };
    if (getByte() != kByteStringLead) return STASIS_E_MARKER;
    length = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t byte = getByte();
        if (byte < 0) return byte;
        length = (length << 8) | static_cast<std::uint32_t>(byte);
    }
    return 0;
}

}  // namespace refhost
