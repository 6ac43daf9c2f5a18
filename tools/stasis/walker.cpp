/*
 * Walks a stasis file and builds a FileModel: its problems and notes with their offsets, its
 * tables, stob and value records, its pool, and a list of extents that gives every byte the part
 * it belongs to. walkFile makes one Walker over the bytes and the model, and run checks the head,
 * then follows the root stob record down through value records and nested table images or, when
 * the head names no root, walks the pool's super-region, regions and records. Each reader calls
 * reach for the bytes it accepts; finishExtents turns those into ordered, non-overlapping extents,
 * and checkRecordedLength must come after it because it reads them.
 */
#include "walker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "layout/blob_record.h"
#include "layout/byte_order.h"
#include "layout/file_head.h"
#include "layout/stob_record.h"
#include "layout/table_image.h"
#include "layout/value_record.h"
#include "refhost/file_convention.h"
#include "refhost/database.h"
#include "stasis32v45.h"

namespace stasis::tool {

namespace {

using namespace stasis::layout;

// The byte bound of each size class, read only through classBound, which keeps class 0 out of it.
constexpr auto kBounds = refhost::standardSizeClasses();
// Tables nest: the root, the data table, held tables. Deeper images are damage (or a loop).
constexpr std::uint32_t kDeepestTable = 8;

// Lowercase hex with a 0x prefix, e.g. 4096 gives "0x1000"; 24 chars hold the prefix, 16 digits
// and the terminator.
std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Two uppercase digits, e.g. 10 gives "0x0A", so every byte prints at the same width.
std::string byteHex(std::uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// One walk of one file: it writes into the caller's model and keeps the raw reached ranges and
// four sets of positions already taken, which stop a record named twice, or a loop of tables, from
// being read again.
class Walker {
public:
    // Holds references only: the bytes and the model must outlive the walker.
    Walker(const FileBytes &file, FileModel &model) : f_(file), m_(model) {}

    // An empty span from f_.at means the range does not fit in the file; the two early returns
    // leave the model with no extents and at most one problem.
    void run() {
        m_.fileSize = f_.size();
        const auto head = f_.at(0, kFileHeadBytes);
        if (head.empty()) {
            problem(0, "the file is shorter than the " + std::to_string(kFileHeadBytes) + "-byte file head (" +
                           std::to_string(f_.size()) + " bytes): not a stasis database");
            return;
        }
        if (std::memcmp(head.data(), STASIS_FILE_MAGIC, 4) != 0) {
            problem(0, "not a stasis database: the file does not start with \"STDB\"");
            return;
        }
        // isDatabase is set only once the first four bytes match, so a model for any other file
        // says false.
        m_.isDatabase = true;
        reach(0, kFileHeadBytes, Part::head);
        readHead(head);
        // The root has no image of its own, so a table entry with depth 0, one entry and flag S
        // stands for it; it must be pushed first, because readStob looks up m_.tables[0] for the
        // root's record.
        if (m_.rootRecordPos != 0) {
            TableInfo root{};
            root.depth = 0;
            root.entries = 1;
            root.tableFlags = STASIS_TABLE_S;
            m_.tables.push_back(root);
            readStob(m_.rootRecordPos, offsetof(FileHead, rootRecordPos), 0, 0);
        }
        // The head tells the two kinds of file apart: a pool file's head names no root table, and
        // a database's bytes at 512 are its own records or values (a user's blob, say), never a
        // super-region.
        if (m_.rootRecordPos == 0) {
            // The pool walk runs only for a head with no root, and it sets pool.present only once
            // the super-region's capacity is plausible.
            walkPool();
            if (!m_.pool.present)
                problem(offsetof(FileHead, rootRecordPos), "the head names no root table and the file holds no pool");
        }
        // Extents come before the length check, which looks for committed parts past the recorded
        // length.
        finishExtents();
        checkRecordedLength();
        // Stable, so problems at one offset keep the order they were found in.
        std::stable_sort(m_.problems.begin(), m_.problems.end(),
                         [](const Problem &a, const Problem &b) { return a.offset < b.offset; });
    }

private:
    void problem(std::uint64_t offset, std::string what) { m_.problems.push_back({offset, std::move(what)}); }
    // Ranges may overlap and come in any order here; finishExtents sorts and resolves them.
    void reach(std::uint64_t pos, std::uint64_t length, Part part) { reached_.push_back({pos, length, part}); }

    // The root position is big-endian and the recorded length little-endian; every head byte
    // outside the first 8, the save state byte and the length field must be 0, and each nonzero
    // one is its own problem.
    void readHead(std::span<const std::uint8_t> head) {
        FileHead h;
        std::memcpy(&h, head.data(), sizeof h);
        m_.rootRecordPos = loadBE32(h.rootRecordPos);
        m_.saveState = h.saveState;
        m_.recordedLength = loadLE32(h.recordedLength);
        for (std::uint32_t i = 0; i < kFileHeadBytes; ++i) {
            const bool named = i < 8 || i == kSaveStateOffset ||
                               (i >= kRecordedLengthOffset && i < kRecordedLengthOffset + kRecordedLengthBytes);
            if (!named && head[i] != 0)
                problem(i, "byte " + std::to_string(i) + " of the file head is " + byteHex(head[i]) +
                               ", where the head holds 0");
        }
        // States 0 and committing are normal but worth a note; finished and clean say nothing; any
        // other value is a problem at the state byte.
        switch (m_.saveState) {
        case 0:
            m_.notes.push_back("no save has finished on this file yet (save state 0)");
            break;
        case kSaveFinished:
        case kSaveClean:
            break;
        case kSaveCommitting:
            m_.notes.push_back("a save stopped after its first pass (save state 0x57): opening the file finishes "
                               "it, and records that carry D name their new value");
            break;
        default:
            problem(kSaveStateOffset, "save state " + byteHex(m_.saveState) + " is none of 0x57, 0x46, 0x43");
        }
        if (m_.recordedLength == 0)
            m_.notes.push_back("no file length is recorded in the head (offset 20 holds 0)");
    }

    // The head records the file's length at every commit. A file shorter than that was cut short.
    // A longer one was written after the last commit: values put and not committed (a store
    // closed without a commit, a process that stopped before it), which the next open does not
    // read; that is no damage. Committed records past the recorded length mean the last commit
    // stopped after its save and before it recorded the length, or a blob stored since (committed
    // as it is stored): no damage either.
    void checkRecordedLength() {
        // A length of 0 was already noted by readHead as not recorded, and an equal length needs
        // nothing.
        if (m_.recordedLength == 0 || m_.recordedLength == f_.size()) return;
        if (m_.recordedLength > f_.size()) {
            problem(kRecordedLengthOffset, "the recorded file length is " + std::to_string(m_.recordedLength) +
                                               " but the file has " + std::to_string(f_.size()) +
                                               " bytes: it was cut short");
            return;
        }
        // Spare values and unreached bytes do not count as committed; pool structures do. E.g.
        // recorded 4096, file 4200, all other extents ending by 4096: tail is 104 and is noted as
        // uncommitted; one stob record ending at 4110 instead makes uncommittedTail 0 and gives
        // the other note.
        const std::uint64_t tail = f_.size() - m_.recordedLength;
        const bool committedPastIt =
            std::any_of(m_.extents.begin(), m_.extents.end(), [this](const Extent &e) {
                return e.part != Part::unreached && e.part != Part::spareValue && e.pos + e.length > m_.recordedLength;
            });
        m_.uncommittedTail = committedPastIt ? 0 : tail;
        if (committedPastIt)
            m_.notes.push_back("committed records lie past the recorded file length " +
                               std::to_string(m_.recordedLength) + " (the file has " + std::to_string(f_.size()) +
                               " bytes): they were written after the last commit that recorded it (a blob, "
                               "committed as it is stored, or a commit that stopped before it recorded the "
                               "length); the next commit records it");
        else
            m_.notes.push_back("an uncommitted tail: the last " + std::to_string(tail) +
                               " bytes, past the recorded file length " + std::to_string(m_.recordedLength) +
                               ", were written after the last commit; the next open does not read them, and a "
                               "compaction drops them");
    }

    // The stob record at `pos`, named by the 4 bytes at `from`; entry `fi` of table `table`.
    void readStob(std::uint64_t pos, std::uint64_t from, std::uint32_t table, std::int32_t fi) {
        // A second naming is reported at the field that names it, not at the record, and the
        // record is not read again, so loops end here.
        if (!stobSeen_.insert(pos).second) {
            problem(from, "names the stob record at " + hex(pos) + ", which another entry names too");
            return;
        }
        // The short length is read first to reach the form byte; only then is the whole length
        // known.
        const auto rec = f_.at(pos, kShortStobRecord);
        if (rec.empty()) {
            problem(from, "names a stob record at " + hex(pos) + ", past the end of the file (" +
                              std::to_string(f_.size()) + " bytes)");
            return;
        }
        if (rec[0] != kStobRecordMark) {
            problem(pos, "expected a stob record (FF) at " + hex(pos) + ", found " + byteHex(rec[0]));
            return;
        }
        std::uint8_t length = 0;
        if (rec[1] == kShortForm)
            length = kShortStobRecord;
        else if (rec[1] == kLongForm)
            length = kLongStobRecord;
        else {
            problem(pos + 1, "stob record form byte " + byteHex(rec[1]) + " is neither 0 (12 bytes) nor 1 (20 bytes)");
            return;
        }
        // Only the 20-byte form can fail here, since the 12 bytes were already read.
        const auto whole = f_.at(pos, length);
        if (whole.empty()) {
            problem(pos, "the 20-byte stob record at " + hex(pos) + " runs past the end of the file");
            return;
        }
        // The first record read for a table sets its record length and later ones must match it; t
        // is used only before readValue, which can push new tables into m_.tables.
        TableInfo &t = m_.tables[table];
        if (t.stobLength == 0) t.stobLength = length;
        else if (t.stobLength != length)
            problem(pos + 1, "stob record of " + std::to_string(length) + " bytes in a table of " +
                                 std::to_string(t.stobLength) + "-byte records");
        if (whole[offsetof(StobRecord, zero)] != 0)
            problem(pos + offsetof(StobRecord, zero), "byte 10 of the stob record at " + hex(pos) + " is " +
                                                          byteHex(whole[offsetof(StobRecord, zero)]) + ", not 0");
        const std::uint8_t flags = whole[offsetof(StobRecord, flags)];
        // A stored record must carry kAlwaysStoredFlag and no bit outside kStoredStobFlags; the
        // message names the bits as R, C and V.
        if ((flags & kAlwaysStoredFlag) == 0 || (flags & ~kStoredStobFlags) != 0)
            problem(pos + offsetof(StobRecord, flags),
                    "stob flags " + byteHex(flags) + " at " + hex(pos) + ": a stored record has R set and no C or V");
        StobInfo s{};
        s.pos = pos;
        s.fi = fi;
        s.table = table;
        s.flags = flags;
        s.length = length;
        s.valPos = loadBE32(&whole[offsetof(StobRecord, valPos)]);
        s.valPosNew = loadBE32(&whole[offsetof(StobRecord, valPosNew)]);
        // Only the long form has alternate positions; a short record leaves them 0 from s{}.
        if (length == kLongStobRecord) {
            s.altPos = loadBE32(&whole[offsetof(StobRecord, altPos)]);
            s.altPosNew = loadBE32(&whole[offsetof(StobRecord, altPosNew)]);
        }
        m_.stobs.push_back(s);
        reach(pos, length, Part::stobRecord);

        // The current value: at 0x57 a record that carries D names it at the new position of its
        // pair; a stob never committed has only its new position.
        const bool alternate = (flags & STASIS_STOB_O) != 0;
        // E.g. flag O clear, valPos 0x200, valPosNew 0x300: with D set at state committing the
        // current value is 0x300, otherwise 0x200; with valPos 0 it falls back to 0x300. Flag O
        // switches both to the alternate pair.
        const bool takeNew = (flags & STASIS_STOB_D) != 0 && m_.saveState == kSaveCommitting;
        const std::uint32_t committed = alternate ? s.altPos : s.valPos;
        const std::uint32_t fresh = alternate ? s.altPosNew : s.valPosNew;
        std::uint32_t current = takeNew ? fresh : committed;
        if (current == 0) current = fresh;
        // This happens when the chosen position and its new counterpart are both 0.
        if (current == 0) {
            problem(pos + offsetof(StobRecord, valPos), "the stob record at " + hex(pos) + " names no value record");
        } else {
            // The field whose value equals current is the one blamed for a bad value; if two
            // fields hold the same position the first in this order is named.
            const std::uint64_t field = pos + (current == s.valPos      ? offsetof(StobRecord, valPos)
                                               : current == s.valPosNew ? offsetof(StobRecord, valPosNew)
                                               : current == s.altPos    ? offsetof(StobRecord, altPos)
                                                                        : offsetof(StobRecord, altPosNew));
            readValue(current, field, true, flags, table, fi);
        }
        // Every other nonzero position is read as a spare value; ones equal to current are
        // skipped, and repeats among the rest are caught by valueSeen_.
        const std::uint32_t positions[] = {s.valPos, s.valPosNew, s.altPos, s.altPosNew};
        const std::size_t fields[] = {offsetof(StobRecord, valPos), offsetof(StobRecord, valPosNew),
                                      offsetof(StobRecord, altPos), offsetof(StobRecord, altPosNew)};
        for (std::size_t i = 0; i < 4; ++i)
            if (positions[i] != 0 && positions[i] != current)
                readValue(positions[i], pos + fields[i], false, flags, table, fi);
    }

    void readValue(std::uint64_t pos, std::uint64_t from, bool current, std::uint8_t flags, std::uint32_t table,
                   std::int32_t fi) {
        // The first naming wins, so a position named by two stob records belongs to the one read
        // first.
        if (!valueSeen_.insert(pos).second) {
            problem(from, "names the value record at " + hex(pos) + ", which another position names too");
            return;
        }
        const auto head = f_.at(pos, sizeof(ValueRecordHead));
        // A position inside the file head is refused like one past the end, so no value can
        // overlap the head through this path.
        if (head.empty() || pos < kFileHeadBytes) {
            problem(from, "names a value record at " + hex(pos) +
                              (pos < kFileHeadBytes ? ", inside the file head" : ", past the end of the file"));
            return;
        }
        if (head[0] != kValueRecordMark) {
            problem(pos, "expected a value record (FD) at " + hex(pos) + ", found " + byteHex(head[0]));
            return;
        }
        const std::uint8_t c = head[1];
        // Class 0 and any class classBound maps to 0 are refused before the extent is computed.
        const std::uint32_t bound = classBound(c);
        if (bound == 0) {
            problem(pos + 1, "value record at " + hex(pos) + ": size class " + std::to_string(c) +
                                 " is not one of the standard classes");
            return;
        }
        // The record covers its head plus the class's whole bound, however few bytes the value
        // uses.
        std::uint64_t extent = sizeof(ValueRecordHead) + std::uint64_t{bound};
        // The head was read, so pos is inside the file and the overrun is positive; e.g. pos 0x100
        // with an extent of 64 bytes in a file of 300 bytes runs 20 bytes past.
        if (!f_.contains(pos, extent)) {
            problem(pos + 1, "value record at " + hex(pos) + " of class " + std::to_string(c) + " (" +
                                 std::to_string(extent) + " bytes) runs " +
                                 std::to_string(pos + extent - f_.size()) + " bytes past the end of the file");
            return;
        }
        const std::uint8_t lead = *f_.byte(pos + 2);
        // The kind is guessed from the byte after the record head; the stob flags then confirm or
        // override it for the current value.
        ValueKind kind = lead == kImageMark                   ? ValueKind::tableImage
                         : lead == blob::kBlobMark            ? ValueKind::blob
                         : lead == refhost::kByteStringLead   ? ValueKind::byteString
                                                              : ValueKind::frozen;
        // A value that is not current stays spare and its contents are not checked.
        Part part = Part::spareValue;
        if (current) {
            // With F or U set, a wrong lead byte is a problem and the value counts as frozen; with
            // neither, a lead that looks like an image or blob is taken as frozen data.
            if ((flags & STASIS_STOB_F) != 0 && kind != ValueKind::tableImage) {
                problem(pos + 2, "entry " + std::to_string(fi) + " holds a table (flag F), but its value at " +
                                     hex(pos) + " is no table image (found " + byteHex(lead) + ")");
                kind = ValueKind::frozen;
            } else if ((flags & STASIS_STOB_U) != 0 && kind != ValueKind::blob) {
                problem(pos + 2, "entry " + std::to_string(fi) + " holds a blob (flag U), but its value at " +
                                     hex(pos) + " is no blob record (found " + byteHex(lead) + ")");
                kind = ValueKind::frozen;
            } else if ((flags & (STASIS_STOB_F | STASIS_STOB_U)) == 0 &&
                       (kind == ValueKind::tableImage || kind == ValueKind::blob)) {
                kind = ValueKind::frozen;  // a frozen value may begin with any byte the host uses
            }
            part = kind == ValueKind::tableImage ? Part::tableImage : kind == ValueKind::blob ? Part::blob : Part::value;
            // checkBlob returns the class extent on each path, so a blob's extent matches the one
            // computed above.
            if (kind == ValueKind::blob) extent = checkBlob(pos, bound);
            if (kind == ValueKind::byteString) checkByteString(pos, bound);
        }
        m_.values.push_back({pos, c, extent, kind, current});
        reach(pos, extent, part);
        // Only a current table image is walked; spare images are counted as bytes and nothing
        // more.
        if (current && kind == ValueKind::tableImage) walkImage(pos, bound, table, fi);
    }

    // A blob record: the blob mark, the length and the bytes inside the class's extent, and the
    // end mark right after the bytes when the class has room for it. The writer also puts an end
    // mark 5 bytes past the extent, as the record's last byte, but a compress copies the class's
    // extent only, so that byte is no part of the record here. The extent the record covers.
    std::uint64_t checkBlob(std::uint64_t pos, std::uint32_t bound) {
        // blob::kHeadBytes is read as one piece, so a record too short for it is reported rather
        // than read.
        const std::uint64_t extent = sizeof(ValueRecordHead) + std::uint64_t{bound};
        const auto head = f_.at(pos, blob::kHeadBytes);
        if (head.empty()) {
            problem(pos + 1, "the blob record at " + hex(pos) + " is cut off by the end of the file");
            return extent;
        }
        const std::uint32_t n = loadLE32(&head[offsetof(blob::BlobRecordHead, length)]);
        // E.g. a class bound of 64 cannot hold a blob whose length plus kClassedHeadBytes exceeds
        // 64; the end mark is then not checked.
        if (std::uint64_t{n} + blob::kClassedHeadBytes > bound) {
            problem(pos + offsetof(blob::BlobRecordHead, length),
                    "blob length " + std::to_string(n) + " at " + hex(pos) + " runs past its record (class holds " +
                        std::to_string(bound) + " bytes)");
            return extent;
        }
        // An empty blob, or one whose end mark would fall at or past the extent, has no end mark
        // checked.
        const blob::Extent e = blob::extentOf(n, bound);
        if (n != 0 && e.firstEndMark < extent && *f_.byte(pos + e.firstEndMark) != kEndMark)
            problem(pos + e.firstEndMark, "the blob at " + hex(pos) + " has no end mark after its " +
                                              std::to_string(n) + " bytes");
        return extent;
    }

    // The 5 bytes after the record head are the lead byte and a big-endian length, and that length
    // plus those 5 bytes must fit the bound; if they cannot be read the message gives the length
    // as 0.
    void checkByteString(std::uint64_t pos, std::uint32_t bound) {
        const auto head = f_.at(pos + 2, 5);
        const std::uint32_t n = head.empty() ? 0 : loadBE32(&head[1]);
        if (head.empty() || std::uint64_t{n} + 5 > bound)
            problem(pos + 3, "byte string of " + std::to_string(n) + " bytes at " + hex(pos) +
                                 " runs past its record (class holds " + std::to_string(bound) + " bytes)");
    }

    // parent is the index of the table holding this image, holderFi its entry there; the new table
    // takes the next index in m_.tables.
    void walkImage(std::uint64_t recordPos, std::uint32_t bound, std::uint32_t parent, std::int32_t holderFi) {
        const std::uint64_t data = recordPos + sizeof(ValueRecordHead);
        const std::uint32_t depth = m_.tables[parent].depth + 1;
        if (depth > kDeepestTable) {
            problem(data, "table images nested more than " + std::to_string(kDeepestTable) + " deep (a loop?)");
            return;
        }
        // Version 0 images are noted and not listed; only version 1 is read further.
        const auto lead = f_.at(data, kImageLeadBytes);
        if (lead[1] == kImageVersion0) {
            m_.notes.push_back("the table image at " + hex(recordPos) + " has the old version 0: its entries are not "
                               "listed by this tool");
            return;
        }
        if (lead[1] != kImageVersion1) {
            problem(data + 1, "table image at " + hex(recordPos) + " has version " + std::to_string(lead[1]) +
                                  " (only 0 and 1 exist)");
            return;
        }
        if (bound < sizeof(ImageHead)) {
            problem(recordPos + 1, "the table image at " + hex(recordPos) + " is longer than its record");
            return;
        }
        ImageHead h;
        // Counts are stored signed, so a stored value with its top bit set shows as negative and
        // stops the walk below.
        std::memcpy(&h, f_.at(data, sizeof h).data(), sizeof h);
        TableInfo t{};
        t.depth = depth;
        t.imagePos = recordPos;
        t.holderFi = holderFi;
        t.version = h.version;
        t.tableFlags = loadBE16(h.tableFlags);
        t.posCount = static_cast<std::int32_t>(loadBE32(h.posCount));
        t.posCountFrozen = static_cast<std::int32_t>(loadBE32(h.posCountFrozen));
        t.negCount = static_cast<std::int32_t>(loadBE32(h.negCount));
        t.negCountFrozen = static_cast<std::int32_t>(loadBE32(h.negCountFrozen));
        if ((t.tableFlags & ~kImageTableFlags) != 0)
            problem(data + offsetof(ImageHead, tableFlags), "table flags " + hex(t.tableFlags) + " of the image at " +
                                                                hex(recordPos) + " carry bits an image never has");
        // Each count is kept twice in the head; a mismatch is reported and the first copy is used.
        if (t.posCount != t.posCountFrozen)
            problem(data + offsetof(ImageHead, posCountFrozen),
                    "image count mismatch at " + hex(recordPos) + ": positive count " + std::to_string(t.posCount) +
                        ", its copy " + std::to_string(t.posCountFrozen));
        if (t.negCount != t.negCountFrozen)
            problem(data + offsetof(ImageHead, negCountFrozen),
                    "image count mismatch at " + hex(recordPos) + ": negative count " + std::to_string(t.negCount) +
                        ", its copy " + std::to_string(t.negCountFrozen));
        if (t.posCount < 0 || t.negCount < 0) {
            problem(data + offsetof(ImageHead, posCount), "the image at " + hex(recordPos) + " has a negative count");
            return;
        }
        // E.g. posCount 3, negCount 2, S and K set: 7 entries, so the list ends at
        // sizeof(ImageHead) plus 7 position fields.
        std::uint64_t entries = std::uint64_t{static_cast<std::uint32_t>(t.posCount)} +
                                static_cast<std::uint32_t>(t.negCount) + ((t.tableFlags & STASIS_TABLE_S) ? 1 : 0) +
                                ((t.tableFlags & STASIS_TABLE_K) ? 1 : 0);
        const std::uint64_t listEnd = sizeof(ImageHead) + entries * kImagePositionBytes;
        // A list too long for the record is cut to what fits; a list that fills the bound exactly
        // leaves no room for the end mark, which is then not checked.
        if (listEnd > bound) {
            problem(data + offsetof(ImageHead, posCount),
                    "image count mismatch at " + hex(recordPos) + ": " + std::to_string(entries) +
                        " entries listed, but its record has room for " +
                        std::to_string((bound - sizeof(ImageHead)) / kImagePositionBytes));
            entries = (bound - sizeof(ImageHead)) / kImagePositionBytes;
        } else if (listEnd < bound && *f_.byte(data + listEnd) != kEndMark) {
            problem(data + listEnd, "image count mismatch at " + hex(recordPos) + ": the position list of " +
                                        std::to_string(entries) + " entries is not followed by its end mark");
        }
        t.entries = static_cast<std::uint32_t>(entries);
        // The table is pushed before its entries are read, because each readStob for them looks up
        // m_.tables[index].
        m_.tables.push_back(t);
        const auto index = static_cast<std::uint32_t>(m_.tables.size() - 1);
        // Walk order: 0, 1..posCount, -1, -2..-(negCount+1).
        std::vector<std::int32_t> order;
        if (t.tableFlags & STASIS_TABLE_S) order.push_back(0);
        for (std::int32_t i = 1; i <= t.posCount && order.size() < entries; ++i) order.push_back(i);
        if ((t.tableFlags & STASIS_TABLE_K) && order.size() < entries) order.push_back(-1);
        for (std::int32_t i = 0; i < t.negCount && order.size() < entries; ++i) order.push_back(-2 - i);
        // Field i is read as a big-endian position; entry numbers come from order, which the size
        // limit keeps no longer than entries.
        for (std::size_t i = 0; i < order.size() && i < entries; ++i) {
            const std::uint64_t at = data + sizeof(ImageHead) + i * kImagePositionBytes;
            const std::uint32_t recPos = loadBE32(f_.at(at, 4).data());
            // A zero field is reported and the walk goes on with the next entry.
            if (recPos == 0) {
                problem(at, "entry " + std::to_string(order[i]) + " of the image at " + hex(recordPos) +
                                " names no stob record");
                continue;
            }
            readStob(recPos, at, index, order[i]);
        }
    }

    // ---- The pool ----

    void walkPool() {
        PoolInfo &p = m_.pool;
        // A file too short for the super-region head gives no problem here; run reports that no
        // pool was found.
        const auto super = f_.at(STASIS_POOL_SUPER_REGION_POS, sizeof(StasisSuperRegionHead));
        if (super.empty()) return;
        StasisSuperRegionHead h;
        std::memcpy(&h, super.data(), sizeof h);
        const std::uint32_t capacity = loadLE32(h.listCapacity);
        const std::uint32_t relocatedPos = loadLE32(h.relocatedPos);
        std::uint32_t count = loadLE32(h.regionCount);
        // The capacity must be in range and its head of 32 bytes plus one 4-byte word per position
        // must fit in the file; otherwise nothing of the pool is reached.
        const bool plausible = capacity >= 1 && capacity <= STASIS_POOL_MAX_LIST_CAPACITY &&
                               f_.contains(STASIS_POOL_SUPER_REGION_POS, 32 + 4ull * capacity);
        if (!plausible) {
            problem(STASIS_POOL_LIST_CAPACITY_POS,
                    "the pool's super-region names " + std::to_string(capacity) + " position words (at most " +
                        std::to_string(STASIS_POOL_MAX_LIST_CAPACITY) + ", all inside the file)");
            return;
        }
        p.present = true;
        p.listCapacity = capacity;
        p.generation = loadLE32(h.generation);
        p.superPos = STASIS_POOL_SUPER_REGION_POS;
        // The primary super-region is reached even when a relocated one takes over its list below.
        reach(STASIS_POOL_SUPER_REGION_POS, 32 + 4ull * capacity, Part::poolIndex);
        std::uint64_t list = STASIS_POOL_SUPER_REGION_POS + sizeof(StasisSuperRegionHead);
        std::uint64_t countField = STASIS_POOL_SUPER_REGION_POS + offsetof(StasisSuperRegionHead, regionCount);
        std::uint64_t room = capacity;
        // A relocated super-region supplies the list, the count and the count field to blame; its
        // room is its class bound less its head, in 4-byte words.
        if (relocatedPos != 0) {
            const auto rel = f_.at(relocatedPos, sizeof(StasisRelocatedSuperRegionHead));
            if (rel.empty()) {
                problem(STASIS_POOL_SUPER_REGION_POS + offsetof(StasisSuperRegionHead, relocatedPos),
                        "the relocated super-region at " + hex(relocatedPos) + " lies past the end of the file");
                return;
            }
            StasisRelocatedSuperRegionHead r;
            std::memcpy(&r, rel.data(), sizeof r);
            const std::uint32_t bound = classBound(r.sizeClass);
            count = loadLE32(r.regionCount);
            // A marker mismatch is only reported; the relocated copy is still used.
            if (r.marker != h.marker)
                problem(relocatedPos, "the relocated super-region's marker " + byteHex(r.marker) +
                                          " differs from the primary's " + byteHex(h.marker));
            if (bound < sizeof(StasisRelocatedSuperRegionHead) || !f_.contains(relocatedPos, bound)) {
                problem(relocatedPos + 1, "the relocated super-region at " + hex(relocatedPos) +
                                              " has a size class that does not fit the file");
                return;
            }
            p.relocated = true;
            p.superPos = relocatedPos;
            list = relocatedPos + sizeof(StasisRelocatedSuperRegionHead);
            countField = relocatedPos + offsetof(StasisRelocatedSuperRegionHead, regionCount);
            room = (bound - sizeof(StasisRelocatedSuperRegionHead)) / 4;
            reach(relocatedPos, bound, Part::poolIndex);
        }
        // E.g. a count of 300 with room for 200 is reported and cut to 200; a count of 0 stays 0
        // and no region is walked.
        if (count == 0 || count > room) {
            problem(countField, "the pool names " + std::to_string(count) + " regions, but its super-region has " +
                                    std::to_string(room) + " position words");
            count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
        }
        // Each walkRegion call comes from a loop that needs count above 0, so walkPoolRecord's
        // modulus by regionCount is never 0.
        p.regionCount = count;
        for (std::uint32_t i = 0; i < count; ++i) walkRegion(i, list + 4ull * i);
    }

    void walkRegion(std::uint32_t index, std::uint64_t word) {
        const auto field = f_.at(word, 4);
        if (field.empty()) {
            problem(word, "the position of pool region " + std::to_string(index) + " lies past the end of the file");
            return;
        }
        const std::uint32_t pos = loadLE32(field.data());
        const auto bytes = f_.at(pos, STASIS_POOL_REGION_SIZE);
        // Position 0 is told apart from a position past the end of the file.
        if (pos == 0 || bytes.empty()) {
            problem(word, "pool region " + std::to_string(index) + " at " + hex(pos) +
                              (pos == 0 ? " is not there (position 0)" : " lies past the end of the file"));
            return;
        }
        StasisPoolRegion region;
        std::memcpy(&region, bytes.data(), sizeof region);
        // A region must match both marks, the slot count and the probe step; anything else is not
        // read as a region.
        if (region.mark[0] != STASIS_POOL_REGION_MARK0 || region.mark[1] != STASIS_POOL_REGION_MARK1 ||
            loadLE32(region.slotCount) != STASIS_POOL_REGION_SLOTS ||
            loadLE32(region.probeStep) != STASIS_POOL_PROBE_STEP) {
            problem(pos, "no pool region at " + hex(pos) + " (marks DB 40, 251 slots, step 97 expected)");
            return;
        }
        // Duplicates are checked after the marks, so a bad position is reported as such even when
        // listed twice.
        if (!regionSeen_.insert(pos).second) {
            problem(word, "pool region " + std::to_string(index) + " at " + hex(pos) + " is listed twice");
            return;
        }
        reach(pos, STASIS_POOL_REGION_SIZE, Part::poolIndex);
        PoolRegionInfo info{pos};
        // Each slot is empty, deleted, or the position of a pool record; only the last kind is
        // followed.
        for (std::uint32_t s = 0; s < STASIS_POOL_REGION_SLOTS; ++s) {
            const std::uint32_t v = loadLE32(region.slots[s]);
            if (v == STASIS_POOL_SLOT_EMPTY) ++info.empty;
            else if (v == STASIS_POOL_SLOT_DELETED) ++info.deleted;
            else {
                ++info.taken;
                walkPoolRecord(region, index, s, pos + offsetof(StasisPoolRegion, slots) + 4ull * s, v);
            }
        }
        m_.pool.regions.push_back(info);
    }

    void walkPoolRecord(const StasisPoolRegion &region, std::uint32_t index, std::uint32_t slot, std::uint64_t slotAt,
                        std::uint32_t pos) {
        const auto bytes = f_.at(pos, STASIS_POOL_RECORD_SIZE);
        // Positions inside the file head are refused, so a pool record can never cover the head.
        if (bytes.empty() || pos < kFileHeadBytes) {
            problem(slotAt, "pool region slot " + std::to_string(slot) + " points at " + hex(pos) +
                                ", outside the file's records");
            return;
        }
        StasisPoolRecord record;
        std::memcpy(&record, bytes.data(), sizeof record);
        if (record.mark != STASIS_POOL_RECORD_MARK || record.form != STASIS_POOL_RECORD_FORM) {
            problem(slotAt, "pool region slot " + std::to_string(slot) + " points at " + hex(pos) +
                                ", where no pool record starts (found " + byteHex(record.mark) + " " +
                                byteHex(record.form) + ")");
            return;
        }
        if (!poolSeen_.insert(pos).second) {
            problem(slotAt, "the pool record at " + hex(pos) + " is indexed twice");
            return;
        }
        ++m_.pool.records;
        if (record.state == STASIS_POOL_STATE_REMOVED) ++m_.pool.removedRecords;
        // The record's key picks its home region; only in its home region is the slot checked
        // against the probe path.
        const std::uint32_t home = CalcRegionHash(&record) % m_.pool.regionCount;
        if (home != index)
            problem(slotAt, "the pool record at " + hex(pos) + " is indexed in region " + std::to_string(index) +
                                ", but its key belongs to region " + std::to_string(home));
        else if (!onProbePath(region, CalcStobHash(&record) % STASIS_POOL_REGION_SLOTS, slot))
            problem(slotAt, "the pool record at " + hex(pos) + " sits in slot " + std::to_string(slot) +
                                ", which a search for its key never reaches");
        // The record and the whole value record after it are both reached as pool record bytes.
        reach(pos, STASIS_POOL_RECORD_SIZE, Part::poolRecord);
        const std::uint64_t value = pos + STASIS_POOL_RECORD_SIZE;
        const auto head = f_.at(value, 2);
        const std::uint32_t bound = head.empty() ? 0 : classBound(head[1]);
        // The value must start with the value mark, name a known class, and fit its head plus that
        // class's bound in the file.
        if (head.empty() || head[0] != kValueRecordMark || bound == 0 || !f_.contains(value, 2ull + bound)) {
            problem(value, "the pool record at " + hex(pos) + " is not followed by a whole value record");
            return;
        }
        reach(value, 2ull + bound, Part::poolRecord);
    }

    // Follows a search from start in steps of the probe step, wrapping at the slot count, and ends
    // at the first empty slot since a search stops there; deleted slots are passed over. With 251
    // slots and step 97, as the region check's message gives them, start 200 goes on to 46.
    static bool onProbePath(const StasisPoolRegion &region, std::uint32_t start, std::uint32_t slot) {
        std::uint32_t h = start;
        for (std::uint32_t i = 0; i < STASIS_POOL_REGION_SLOTS; ++i) {
            if (h == slot) return true;
            if (loadLE32(region.slots[h]) == STASIS_POOL_SLOT_EMPTY) return false;
            h += STASIS_POOL_PROBE_STEP;
            if (h >= STASIS_POOL_REGION_SLOTS) h -= STASIS_POOL_REGION_SLOTS;
        }
        // Every slot was visited without reaching slot, which can only happen when slot is out of
        // range.
        return false;
    }

    void finishExtents() {
        // On equal positions the longer range comes first, so an enclosing part keeps its bytes
        // and the shorter one is the overlap.
        std::sort(reached_.begin(), reached_.end(), [](const Extent &a, const Extent &b) {
            return a.pos != b.pos ? a.pos < b.pos : a.length > b.length;
        });
        std::uint64_t end = 0;
        const Extent *last = nullptr;
        // end is the furthest byte covered so far; every gap before a range becomes unreached
        // bytes.
        for (const Extent &e : reached_) {
            if (last != nullptr && e.pos < end) {
                problem(e.pos, std::string(partName(e.part)) + " at " + hex(e.pos) + " overlaps the " +
                                   partName(last->part) + " at " + hex(last->pos));
                // The overlapping part still shows, from where the earlier one ends.
                if (e.pos + e.length <= end) continue;
                // E.g. a table image at 100 of 50 bytes and a blob at 120 of 50 bytes: the overlap
                // is reported and the blob keeps only 150 to 170.
                m_.extents.push_back({end, e.pos + e.length - end, e.part});
                end = e.pos + e.length;
                last = &e;
                continue;
            }
            if (e.pos > end) m_.extents.push_back({end, e.pos - end, Part::unreached});
            m_.extents.push_back(e);
            end = e.pos + e.length;
            last = &e;
        }
        // The tail past the last reached byte is unreached, so the extents run from 0 to the end
        // of the file.
        if (end < f_.size()) m_.extents.push_back({end, f_.size() - end, Part::unreached});
    }

    // The bytes being walked and the model being filled, both owned by walkFile's caller.
    const FileBytes &f_;
    FileModel &m_;
    // Raw ranges from reach, in the order found; only finishExtents reads them.
    std::vector<Extent> reached_;
    // Positions already taken, one set per kind of record; each reader inserts before it reaches,
    // so a second naming of any position is reported once and read no further.
    std::set<std::uint64_t> stobSeen_, valueSeen_, regionSeen_, poolSeen_;
};

}  // namespace

// Also used in overlap messages; "?" covers a value outside the enum.
const char *partName(Part part) {
    switch (part) {
    case Part::head: return "file head";
    case Part::stobRecord: return "stob record";
    case Part::value: return "value record";
    case Part::spareValue: return "spare value record";
    case Part::tableImage: return "table image";
    case Part::blob: return "blob";
    case Part::poolIndex: return "pool index";
    case Part::poolRecord: return "pool record";
    case Part::unreached: return "unreached bytes";
    }
    return "?";
}

const char *valueKindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::frozen: return "frozen value";
    case ValueKind::byteString: return "byte string";
    case ValueKind::tableImage: return "table image";
    case ValueKind::blob: return "blob";
    }
    return "?";
}

// Class 0 gives 0, which every caller takes as no such class; other classes index kBounds
// directly.
std::uint32_t classBound(std::uint8_t c) { return c == 0 ? 0 : kBounds[c]; }

// Extents do not overlap, so this is the exact number of bytes given to that part.
std::uint64_t FileModel::bytesOf(Part part) const {
    std::uint64_t total = 0;
    for (const Extent &e : extents)
        if (e.part == part) total += e.length;
    return total;
}

// Everything reached except spare values; uncommitted tails still count if a walk reached them.
std::uint64_t FileModel::liveBytes() const {
    return fileSize - bytesOf(Part::unreached) - bytesOf(Part::spareValue);
}

// The Walker lives only for this call; the model it filled is returned by value.
FileModel walkFile(const FileBytes &bytes) {
    FileModel model;
    Walker(bytes, model).run();
    return model;
}

}  // namespace stasis::tool
