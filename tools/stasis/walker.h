// Reads a database file into a model of what it holds: the head, every table reached from the
// root (images, stob records, value records, blobs), and the shared pool (super-region, regions,
// pool records). Every position and length read from the file is checked before it is followed;
// whatever does not hold is recorded as a problem at its file offset, and the walk goes on where
// it still can. Layouts come from src/layout and the public headers; the size classes are the
// reference host's standard table (the files the reference host writes use it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_view.h"

namespace stasis::tool {

// What a stretch of the file is, for the totals and the map.
enum class Part : std::uint8_t {
    head,         // the 32-byte file head
    stobRecord,   // a stob record reached from the root
    value,        // a stob's current value record
    spareValue,   // the other record of a stob's pair, or its alternate pair: a compress drops it
    tableImage,   // a value record that holds a table image
    blob,         // a value record that holds a blob
    poolIndex,    // the pool's super-region and regions
    poolRecord,   // a pool record and its value record, reached from the index
    unreached,    // bytes no walk reaches: dead records, padding
};
const char *partName(Part part);

struct Extent {
    std::uint64_t pos;
    std::uint64_t length;
    Part part;
};

struct Problem {
    std::uint64_t offset;
    std::string what;
};

enum class ValueKind : std::uint8_t { frozen, byteString, tableImage, blob };
const char *valueKindName(ValueKind kind);

struct ValueRecordInfo {
    std::uint64_t pos;
    std::uint8_t sizeClass;
    std::uint64_t extent;  // 2 + the class's bound
    ValueKind kind;
    bool current;          // the stob's current value (else the other record of its pair)
};

struct StobInfo {
    std::uint64_t pos;
    std::int32_t fi;
    std::uint32_t table;   // index into FileModel::tables
    std::uint8_t flags;    // as stored (R F D O W U)
    std::uint32_t valPos, valPosNew, altPos, altPosNew;
    std::uint8_t length;   // 12 or 20
};

struct TableInfo {
    std::uint32_t depth;         // 0 the root, 1 the data table, 2 a held table
    std::uint64_t imagePos;      // the value record holding the image (0 for the root)
    std::int32_t holderFi;       // the entry of the table above that holds it
    std::uint8_t version = 0;
    std::uint16_t tableFlags = 0;
    std::int32_t posCount = 0, posCountFrozen = 0, negCount = 0, negCountFrozen = 0;
    std::uint32_t entries = 0;   // stob records listed
    std::uint32_t stobLength = 0;
};

struct PoolRegionInfo {
    std::uint64_t pos;
    std::uint32_t taken = 0, deleted = 0, empty = 0;
};

struct PoolInfo {
    bool present = false;
    std::uint64_t superPos = 0;       // the current super-region (relocated or the primary)
    bool relocated = false;
    std::uint32_t listCapacity = 0;
    std::uint32_t regionCount = 0;
    std::uint32_t generation = 0;
    std::vector<PoolRegionInfo> regions;
    std::uint32_t records = 0;        // pool records reached from the index
    std::uint32_t removedRecords = 0; // of them, marked removed
};

struct FileModel {
    std::uint64_t fileSize = 0;
    bool isDatabase = false;          // the head's magic is there
    std::uint32_t rootRecordPos = 0;
    std::uint8_t saveState = 0;
    std::uint32_t recordedLength = 0;
    std::vector<TableInfo> tables;
    std::vector<StobInfo> stobs;
    std::vector<ValueRecordInfo> values;
    PoolInfo pool;
    std::vector<Extent> extents;      // every part reached, sorted by position, unreached gaps filled
    std::vector<Problem> problems;    // sorted by offset
    std::vector<std::string> notes;   // facts worth knowing that are no damage
    // Bytes past the recorded length that no committed record reaches: written after the last
    // commit and not read by the next open (0 when there are none).
    std::uint64_t uncommittedTail = 0;

    std::uint64_t bytesOf(Part part) const;
    // Bytes a compress keeps: the head, stob records, current values and images (blobs included).
    std::uint64_t liveBytes() const;
};

// Walks the whole file. Never reads outside `bytes`.
FileModel walkFile(const FileBytes &bytes);

// The bound of size class `c` in the reference host's standard classes.
std::uint32_t classBound(std::uint8_t c);

}  // namespace stasis::tool
