// The reference database and the store and load cycle a host performs on it.
//
// Shape: a file that starts with the reference head (file_convention.h), records from byte 64; a
// root table whose entry 0 holds the data table as a nested table. The data table's image is the
// value of root entry 0, and the head names root entry 0's stob record, which "ri" reads back.
//
// Store: the host puts a value in the data table (primitive 268), freezes it in its own encoding
// into the shared Fzbuf (primitive 265) and writes it as the entry's value record (primitive 271).
// Commit: the data table's image is frozen (272) and written as root entry 0's value (271), the
// head names root entry 0's record, and the save (275, selector 3, or 4 under mode U) commits
// every written value in two passes with the save-state byte between them.
// Load: "ri" reads root entry 0's record, primitive 270 puts the stream at its value (the image),
// 273 reads the counts, the host provides the pages, 274 reads the stobs; a value is read with
// 270 and 261 when it is asked for. A data entry may hold a table of its own (holdTable): its
// image is the entry's value, frozen again by every commit, and the load reads it the same way
// and caches the table in the entry (stob flag F), so that a save walks its stobs too. A file
// left in a save is put right on load: at save state
// 0x57 the records that carry D name their current value at the new position of their pair and
// the save is finished (275, selector 3); otherwise records that carry D are left from an
// interrupted first pass, and D is cleared and the record rewritten.
//
// Beside small integers and nil, true and false, the host keeps byte strings in its own encoding
// (kByteStringLead, a four-byte big-endian length, the bytes), frozen with primitives 262 and 263
// and read with 258 and 260.
//
// Memory: once a value's record is written (271) the entry's value lives in the file. The save
// needs of the entry only its block (flags D and O, the positions), and values are read from the
// file, so the host drops the value from the entry's slot right after the write: nil in the slot,
// stob flag C cleared, D kept. A byte string's host object is given back to the heap then, and so
// no value object outlives its store. Only a held table stays cached (flags F and C): the save and
// the compress walk into it. Since no other value stays in a slot, the data table and the held
// tables share one value page each (ValuePages::shared); a page with an entry that holds a table
// gets its own. A store that fails puts the entry back as it was (see storeIn). A
// database gives all its host objects back when it is destroyed; the context object it passes is
// the host's shared one, which the library may keep. Where the heap cannot grow, the call answers
// STASIS_E_NO_MEMORY and changes nothing that a commit would see.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "refhost/ref_host.h"
#include "refhost/table_builder.h"

namespace refhost {

// The lead byte of the host's byte strings: one that no frozen value begins with.
inline constexpr std::uint8_t kByteStringLead = 0x10;
// The lead byte of a removed entry's value, another that no frozen value begins with. A table
// image lists every entry in its range (the library refuses to freeze one with an entry not in
// use), so an entry the host removes stays in use and holds this one byte as its value; its stob
// carries flag W (stored with its record, no meaning inside the library) so that a walk tells it
// apart without reading the value. The value record is what the save commits: the open repair
// sets W from it.
inline constexpr std::uint8_t kRemovedLead = 0x11;

// Shared commits (mode M). Several processes may open one file, store and commit. Each commit
// writes this user's whole data table image as root entry 0's value: an image built from a table
// read before another user's commit would list none of that user's new entries, and its held
// tables' images none of their new nested entries, so committing it would drop them. A commit
// therefore takes the save lock (control command "sl") and, under it, compares the file's committed
// images (the data table's, named by the head, and each held table's) with those this database
// last read or wrote. Any difference means another user has committed since: the commit answers
// kReloadNeeded and writes nothing, and the host reads the database again (load()), stores its
// changes again and commits. Otherwise the commit writes its images and saves under the same hold,
// so no other commit can come between the check and the save. The database does not merge: entry
// numbers are the users' own choice, two users may each have added an entry 11 of their own, and
// which one the host wants is the host's to decide after it reads the other user's table.
// Values of entries that both users changed are as the last committer wrote them. The save's own -9
// (another process's save stopped between its passes) asks for the same reload.
inline constexpr std::int32_t kReloadNeeded = STASIS_E_UNCOMMITTED;

class Database {
public:
    // Works on the open file `handle` with `mode` (O is added), tables of page size `pageSize`
    // and stob block stride `stride` (16 or 24).
    // Throws HeapExhausted when the heap has no room for the database's records.
    Database(RefHost &host, std::uint32_t handle, std::uint16_t mode = 0, std::uint16_t pageSize = 64,
             std::uint16_t stride = 16, std::uint32_t fsbufCapacity = 65536);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Writes a new head (no root yet) and pads the file to the first record position.
    std::int32_t create();
    // Puts `value` (nil, true, false or a small integer) at data entry `fi` (1..count, provided
    // with reserve()) and writes it. Returns the status code (0 on success).
    std::int32_t store(std::int32_t fi, HostWord value);
    // Makes room for data entries 1..count. An entry not stored by the next commit holds nil.
    // 0, or STASIS_E_NO_MEMORY (the counts are as they were).
    std::int32_t reserve(std::int32_t count);
    // Writes the table image and the head, then saves: every written value becomes the committed
    // one. 0 or a negative status. Shared (mode M): the commit runs under the save lock, and it
    // answers kReloadNeeded, writing nothing, when another user has committed since this database
    // read the file (see "Shared commits" below); -7 when another process holds the save lock.
    std::int32_t commit();
    // Rebuilds the data table from the file and puts right a save that was interrupted (see above).
    // The number of stob records read, or a negative status. Shared (mode M): the whole open runs
    // under the save lock, which it waits for up to openLockWait() (then -7).
    std::int32_t load();
    // How long load() waits for another process's save lock before it answers -7.
    void setOpenLockWait(std::chrono::milliseconds wait) { openLockWait_ = wait; }
    std::chrono::milliseconds openLockWait() const { return openLockWait_; }
    // Compacts the database into the open file `targetHandle` (an empty file, or one to be written
    // over from offset 0): primitive 276 on the root table writes the committed values into it,
    // then the target's head names root entry 0's new stob record. From then on this database
    // works on the target: its tables describe it and its Fsbuf is bound to it; the source is
    // left as it was and the caller closes it. 0, or the compress's negative status (the status
    // code when the primitive failed); after a failure the database is still bound to the source
    // and its tables describe the source, as if compress had not been called.
    std::int32_t compress(std::uint32_t targetHandle);
    // The value of data entry `fi` as stored in the file; the status object when it cannot be read.
    HostWord value(std::int32_t fi);

    // Makes data entry `fi` (reserved) hold a new table with entries 1..count. Every commit
    // freezes its image as the entry's value; load() finds it again by stob flag F. 0, or
    // STASIS_E_NO_MEMORY (no table is held then).
    std::int32_t holdTable(std::int32_t fi, std::int32_t count);
    // The tables held by data entries, in entry order after a load.
    struct HeldTable {
        std::int32_t fi;
        TableBuilder table;
    };
    const std::vector<HeldTable> &heldTables() const { return held_; }
    // store() and value() for entry `nestedFi` of the table held by data entry `fi`.
    std::int32_t storeNested(std::int32_t fi, std::int32_t nestedFi, HostWord value);
    HostWord nestedValue(std::int32_t fi, std::int32_t nestedFi);
    // The table held by data entry `fi`, or nullptr.
    const TableBuilder *heldTable(std::int32_t fi) const;
    TableBuilder *heldTable(std::int32_t fi);
    // Forgets the table held by data entry `fi`, which takes another kind of value: the next
    // commit no longer freezes it as the entry's value.
    void releaseTable(std::int32_t fi);

    // store() and value() for entry `fi` of `table`: the data table or a held table. The value
    // stays the caller's; the entry does not keep it (see "Memory" above). A store that fails puts
    // the entry back as it was, value slot included, except that a failed write (271) of an entry
    // in use leaves the entry's positions as the library left them (its uncommitted value may be
    // damaged, so D is cleared and the committed value is current).
    std::int32_t storeIn(const TableBuilder &table, std::int32_t fi, HostWord value);
    HostWord valueIn(const TableBuilder &table, std::int32_t fi);
    // Puts a byte string holding `bytes` at entry `fi` of `table` and writes it in the host's
    // encoding. The status code.
    std::int32_t storeBytesIn(const TableBuilder &table, std::int32_t fi, std::span<const std::uint8_t> bytes);
    // The byte string at entry `fi` of `table` into `bytes`. The status code: -29 when the value
    // is not a byte string, STASIS_E_NO_MEMORY when the heap has no room for it.
    std::int32_t bytesIn(const TableBuilder &table, std::int32_t fi, std::vector<std::uint8_t> &bytes);
    // Marks entry `fi` of `table` removed: nil in its slot, flag W, and the value kRemovedLead
    // written like any other (committed by the next commit). The status code; a failure leaves
    // the entry as storeIn() leaves it after one.
    std::int32_t storeRemovedIn(const TableBuilder &table, std::int32_t fi);

    // Primitive `number` on `table` with operands A and B, as the host calls it.
    HostWord call(const TableBuilder &table, std::int32_t number, HostWord a = 0, HostWord b = 0);
    // call() for a primitive that commits at once: the blob stores (278, 282, 284). Shared (mode
    // M): it runs as a commit does, under the save lock and only when no other user has committed
    // since this database read the file; otherwise it is not called, nothing is written, and the
    // answer is the context object with the status code kReloadNeeded (read the database again,
    // then store again) or -7 (another process holds the save lock).
    HostWord callCommittingAtOnce(const TableBuilder &table, std::int32_t number, HostWord a = 0, HostWord b = 0);
    // Makes this a host that keeps alternate versions committed: under mode U its commits (and
    // the finishing of a save left at 0x57) save with selector 3 instead of promoting with 4, so
    // committed records keep O and name their value at `altPos`.
    void keepAlternateVersions(bool keep) { keepAlternates_ = keep; }

    // The context object of every call: a primitive that answers it has failed.
    HostWord context() const { return context_; }

    TableBuilder &root() { return root_; }
    TableBuilder &data() { return data_; }
    StasisStatusRecord &status() { return *recordOf<StasisStatusRecord>(status_); }
    StasisFsbuf *fsbuf() { return recordOf<StasisFsbuf>(fsbuf_); }

private:
    // Runs the store of `value` at `fi` of `table` whose frozen form `freeze` puts into the Fzbuf
    // (true, or false with the status to answer in `failure`).
    template <typename Freeze>
    std::int32_t storeFrozen(const TableBuilder &table, std::int32_t fi, HostWord value, Freeze &&freeze);
    // Reads the tables held by data entries (flag F) and caches each in its entry; with `repair`
    // (save state 0x46), each such entry's record is put right first.
    std::int32_t loadHeldTables(bool repair);
    // Stores nil at every entry of `table` in range (1..posCount, -2..-(negCount+1)) that is not
    // in use. 0 or the status of the first store that failed.
    std::int32_t storeNilInReservedEntries(const TableBuilder &table);
    // Whether the counts that primitive 273 put in `table`'s header can be those of an image in
    // this file: not negative (no table this host writes has a negative count), and no more entries
    // than the file has room to list. 0, or -29.
    std::int32_t checkCounts(const TableBuilder &table);
    // The size of the file, asked of the Fsbuf and kept in fileBytes_.
    std::uint32_t fileBytes();
    // The lead byte and length of the byte string at entry `fi` of `table`, read byte by byte.
    // The status code: -29 when the value is not a byte string.
    std::int32_t stringHeadByBytes(const TableBuilder &table, std::int32_t fi, std::uint32_t &length);
    // The save a commit runs: 3, or 4 (with promotion) under mode U unless alternate versions
    // are kept.
    std::int32_t saveSelector();
    // Writes the position of root entry 0's stob record into bytes 4..7 of the head of the file
    // behind `fsbuf` (not flushed).
    std::int32_t nameRootRecord(StasisFsbuf *fsbuf);
    // load(), commit() and compress() before their failures for want of memory become a status.
    std::int32_t loadUnderSharing();
    std::int32_t commitUnderSharing();
    std::int32_t compressInto(HostWord targetObject, std::uint32_t targetHandle);
    // The body of load(), run under the save lock in shared mode.
    std::int32_t loadUnderSaveLock();
    // A primitive's answer that is an integer as the host sees it: the status code when the
    // primitive failed (answered the context object), else the untagged answer.
    std::int32_t answered(HostWord answer);
    // The body of commit(), run under the save lock in shared mode.
    std::int32_t commitUnderSaveLock();
    // Shared mode, under the save lock, before anything is committed: finishes this database's own
    // save stopped after its 0x57, then checks that no other user has committed since (0,
    // kReloadNeeded, or a status).
    std::int32_t readyToCommit();

    // A table image as committed in the file: the image that the committed value of the stob
    // record at `recordPos` holds (the record's valPos, or altPos when it carries O). 0, or a
    // negative status (-29 when the record or the value is not what this database writes).
    std::int32_t committedImage(std::uint32_t recordPos, std::vector<std::uint8_t> &image);
    // The committed images this database's tables stand on: the data table's (through the head)
    // and each held table's, with the head's root position. Read from the file.
    struct CommittedImages {
        std::uint32_t rootRecordPos = 0;
        std::vector<std::uint8_t> data;
        std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> held;
        bool operator==(const CommittedImages &) const = default;
    };
    std::int32_t readCommittedImages(CommittedImages &images);
    // Shared mode: whether the file's committed images are still those last read or written. 0,
    // kReloadNeeded, or a read's status.
    std::int32_t checkNoOtherCommit();
    // Shared mode: whether the stob record of entry `fi` of `table` in the file names the committed
    // value that its block names (valPos, altPos, O). Another user's commit of the entry exchanged
    // its pair, and a write to the block's new member would then overwrite that user's committed
    // value. 0, kReloadNeeded, or a read's status. Read through the emptied buffer.
    std::int32_t checkEntryCommittedAsRead(const TableBuilder &table, std::int32_t fi);

    RefHost &host_;
    HostWord status_;
    HostWord fsbuf_;
    HostWord fzbuf_;
    HostWord context_;
    // Made once: the receivers of the Fsbuf and Fzbuf primitives, and the five bytes of a byte
    // string's lead and length.
    HostWord fsbufReceiver_;
    HostWord fzbufReceiver_;
    HostWord stringHead_;
    static constexpr std::uint32_t kStringHeadBytes = 5;
    // The file's size as last asked: a byte string's length is checked against it.
    std::uint32_t fileBytes_ = 0;
    std::uint32_t fsbufCapacity_;
    std::uint16_t pageSize_;
    std::uint16_t stride_;
    TableBuilder root_;
    TableBuilder data_;
    std::vector<HeldTable> held_;
    // Tables no longer held whose objects wait to go back to the heap until their entry's slot
    // no longer names them (a store that failed may have put the table object back there).
    std::vector<HeldTable> retired_;
    void releaseRetiredTables(bool all);
    bool keepAlternates_ = false;
    std::chrono::milliseconds openLockWait_{2000};
    // Shared mode: the committed images as this database last read or wrote them.
    CommittedImages seen_;
};

}  // namespace refhost
