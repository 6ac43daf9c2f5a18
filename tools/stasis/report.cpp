/*
 * Turns a walked FileModel into what inspect and check print. inspectJson gathers the facts as one
 * JSON object, printInspect writes a sectioned summary for people, and printCheck lists each
 * problem and note before a closing line. All three only read the model, so they can be called in
 * any order and any number of times. The helpers in the unnamed namespace are shared by the JSON
 * and text reports, so both count the same way: offsets as hex, the save state and stob flags as
 * text, and value records grouped by size class.
 */
#include "report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>

#include "layout/file_head.h"
#include "stasis32v45.h"
#include "wording.h"

namespace stasis::tool {

namespace {

// Lowercase hex with a 0x prefix and no padding, e.g. 255 becomes 0xff; the 24-char buffer holds
// the 18 characters plus terminator that a full 64-bit value needs.
std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Names the head's save-state byte from the three layout constants; zero reads as never saved, and
// any other byte is printed in hex and marked unknown.
std::string saveStateText(std::uint8_t state) {
    switch (state) {
    case stasis::layout::kSaveFinished: return "0x46 'F' (the last save finished)";
    case stasis::layout::kSaveCommitting: return "0x57 'W' (a save stopped after its first pass)";
    case stasis::layout::kSaveClean: return "0x43 'C' (records hide the alternate versions)";
    case 0: return "0x00 (never saved)";
    default: return hex(state) + " (unknown)";
    }
}

// One letter per set bit, from bit 0 upward in the order of letters, e.g. flags 0x05 give "RD";
// bits 6 and 7 are not shown, so flags that differ only there share a text and a group in the
// counts.
std::string flagsText(std::uint8_t flags) {
    static const char letters[] = "RFDOWU";
    std::string text;
    for (int bit = 0; bit < 6; ++bit)
        if (flags & (1u << bit)) text += letters[bit];
    return text;
}

// Totals for one size class: how many value records it has and the sum of their extents in bytes.
struct ClassCount {
    std::uint32_t records = 0;
    std::uint64_t bytes = 0;
};

// Current value records by size class, and spare ones by class.
std::map<std::uint8_t, ClassCount> byClass(const FileModel &m, bool current) {
    // std::map keeps the classes in ascending order, so both reports list the smallest class
    // first; a class with no records of the chosen kind never appears.
    std::map<std::uint8_t, ClassCount> counts;
    for (const ValueRecordInfo &v : m.values)
        if (v.current == current) {
            ++counts[v.sizeClass].records;
            counts[v.sizeClass].bytes += v.extent;
        }
    return counts;
}

}  // namespace

// Model fields go in unchanged; tables, size classes and pool regions become arrays in the model's
// order, and the counts by flags or by kind become objects keyed by their text.
nlohmann::json inspectJson(const FileModel &m) {
    using nlohmann::json;
    json j;
    j["fileSize"] = m.fileSize;
    j["isDatabase"] = m.isDatabase;
    j["head"] = {{"rootRecordPos", m.rootRecordPos},
                 {"saveState", m.saveState},
                 {"recordedLength", m.recordedLength}};
    json tables = json::array();
    for (const TableInfo &t : m.tables)
        tables.push_back({{"depth", t.depth},
                          {"imagePos", t.imagePos},
                          {"holderEntry", t.holderFi},
                          {"version", t.version},
                          {"tableFlags", t.tableFlags},
                          {"posCount", t.posCount},
                          {"negCount", t.negCount},
                          {"entries", t.entries},
                          {"stobRecordBytes", t.stobLength}});
    j["tables"] = tables;
    std::map<std::string, std::uint32_t> stobFlags;
    // Stob records are counted under their flags text, so the keys are letter strings such as
    // "RD", and records with none of the six bits set fall under the empty key.
    for (const StobInfo &s : m.stobs) ++stobFlags[flagsText(s.flags)];
    j["stobRecords"] = {{"count", m.stobs.size()}, {"byFlags", stobFlags}};
    json classes = json::array();
    for (const auto &[c, n] : byClass(m, true))
        classes.push_back({{"sizeClass", c}, {"bound", classBound(c)}, {"records", n.records}, {"bytes", n.bytes}});
    json spare = json::array();
    for (const auto &[c, n] : byClass(m, false))
        spare.push_back({{"sizeClass", c}, {"bound", classBound(c)}, {"records", n.records}, {"bytes", n.bytes}});
    std::map<std::string, std::uint32_t> kinds;
    std::uint32_t blobs = 0;
    std::uint64_t blobBytes = 0;
    // Only current records count by kind; blob bytes are the extents of current blob records, so
    // spare copies of a blob add nothing here.
    for (const ValueRecordInfo &v : m.values)
        if (v.current) {
            ++kinds[valueKindName(v.kind)];
            if (v.kind == ValueKind::blob) {
                ++blobs;
                blobBytes += v.extent;
            }
        }
    j["values"] = {{"byClass", classes}, {"spareByClass", spare}, {"byKind", kinds}};
    j["blobs"] = {{"count", blobs}, {"bytes", blobBytes}};
    json parts = json::object();
    // Every part is listed, even with zero bytes, so a script always finds each key.
    for (Part p : {Part::head, Part::stobRecord, Part::value, Part::spareValue, Part::tableImage, Part::blob,
                   Part::poolIndex, Part::poolRecord, Part::unreached})
        parts[partName(p)] = m.bytesOf(p);
    // Reclaimable is whatever the file holds beyond its live bytes, e.g. a 10 MiB file with 6 MiB
    // live shows 4 MiB.
    j["bytes"] = {{"live", m.liveBytes()}, {"reclaimable", m.fileSize - m.liveBytes()}, {"byPart", parts}};
    json regions = json::array();
    for (const PoolRegionInfo &r : m.pool.regions)
        regions.push_back({{"pos", r.pos}, {"taken", r.taken}, {"deleted", r.deleted}, {"empty", r.empty}});
    j["pool"] = {{"present", m.pool.present},
                 {"superRegionPos", m.pool.superPos},
                 {"relocated", m.pool.relocated},
                 {"listCapacity", m.pool.listCapacity},
                 {"regionCount", m.pool.regionCount},
                 {"generation", m.pool.generation},
                 {"records", m.pool.records},
                 {"removedRecords", m.pool.removedRecords},
                 {"regions", regions}};
    json problems = json::array();
    for (const Problem &p : m.problems) problems.push_back({{"offset", p.offset}, {"what", p.what}});
    j["problems"] = problems;
    j["notes"] = m.notes;
    return j;
}

namespace {

// Prints the root line and the data table at depth 1. Unless everyTable is set, every deeper table
// is folded into one summary line giving how many there are, the first and last holder entries,
// the total entries and the range of entry counts.
void printTables(std::ostream &out, const FileModel &m, bool everyTable) {
    if (m.tables.empty()) {
        out << "\nTables: none (the head names no root table)\n";
        return;
    }
    out << "\nTables (root first; each held table under the entry that holds it)\n";
    const auto describe = [&out](const TableInfo &t) {
        // Indent is two spaces plus two per level of depth, so a table held two levels down stands
        // further right than the data table.
        out << "  " << std::string(2 * t.depth, ' ') << (t.depth == 1 ? "data table" : "held table")
            << (t.depth > 1 ? " in entry " + std::to_string(t.holderFi) : std::string()) << ": image at "
            << hex(t.imagePos) << ", version " << int(t.version) << ", " << counted(static_cast<std::uint32_t>(t.posCount), "positive entry", "positive entries")
            << " and " << counted(static_cast<std::uint32_t>(t.negCount), "negative entry", "negative entries") << ", flags "
            << hex(t.tableFlags) << ", " << t.stobLength << "-byte stob records\n";
    };
    // Running totals over the folded tables only; smallest starts at the largest uint32 so the
    // first table always lowers it.
    std::uint64_t held = 0, heldEntries = 0;
    std::int32_t firstHolder = 0, lastHolder = 0;
    std::uint32_t smallest = UINT32_MAX, largest = 0;
    for (const TableInfo &t : m.tables) {
        // Depth 0 is the root table, printed as a fixed line rather than described.
        if (t.depth == 0) {
            out << "  root table: entry 0 holds the data table\n";
            continue;
        }
        if (t.depth == 1 || everyTable) {
            describe(t);
            continue;
        }
        // The first folded table fixes firstHolder and each later one moves lastHolder, so the
        // line follows the order in which the model lists the tables.
        if (held == 0) firstHolder = t.holderFi;
        lastHolder = t.holderFi;
        ++held;
        heldEntries += t.entries;
        smallest = std::min(smallest, t.entries);
        largest = std::max(largest, t.entries);
    }
    if (held == 0) return;
    out << "    " << counted(held, "held table") << " in entries " << firstHolder
        << (held > 1 ? " to " + std::to_string(lastHolder) : std::string()) << ", "
        << counted(heldEntries, "entry", "entries") << " in all";
    // The range is shown only for two or more held tables, e.g. entry counts 3, 5 and 5 print "(3
    // to 5 each)", while equal counts print one number.
    if (held > 1)
        out << " (" << (smallest == largest ? std::to_string(smallest) : std::to_string(smallest) + " to " + std::to_string(largest))
            << " each)";
    out << "; `--tables` lists every one\n";
}

}  // namespace

void printInspect(std::ostream &out, const FileModel &m, const std::string &path, bool everyTable) {
    out << path << ": " << sizeText(m.fileSize) << "\n";
    // A file that is not a database gets only its size and its first problem, or a plain verdict
    // when the model lists none.
    if (!m.isDatabase) {
        out << "  " << (m.problems.empty() ? "not a stasis database" : m.problems.front().what) << "\n";
        return;
    }
    out << "\nFile head\n";
    out << "  root stob record  " << (m.rootRecordPos ? hex(m.rootRecordPos) : std::string("none")) << "\n";
    out << "  save state        " << saveStateText(m.saveState) << "\n";
    std::string length = "not recorded";
    // A recorded length of 0 means none was recorded. Otherwise it is compared with the real size,
    // e.g. 4096 recorded in a 5000-byte file reports 904 more bytes written after the last commit.
    if (m.recordedLength != 0) {
        length = sizeText(m.recordedLength);
        if (m.recordedLength == m.fileSize) length += ", the file's length";
        else if (m.recordedLength > m.fileSize) length += ": the file is SHORTER";
        else length += ": the file has " + counted(m.fileSize - m.recordedLength, "byte") + " more, written after the last commit";
    }
    out << "  recorded length   " << length << "\n";
    printTables(out, m, everyTable);
    // The record sections need tables; without any, the report goes from the tables line straight
    // to the bytes section.
    if (!m.tables.empty()) {
        out << "\nStob records: " << grouped(m.stobs.size()) << "\n";
        std::map<std::string, std::uint32_t> flags;
        for (const StobInfo &s : m.stobs) ++flags[flagsText(s.flags)];
        for (const auto &[text, n] : flags) out << "  flags " << text << ": " << grouped(n) << "\n";

        out << "\nValue records in use, by size class\n";
        for (const auto &[c, n] : byClass(m, true))
            out << "  class " << int(c) << " (" << counted(classBound(c), "byte") << "): " << counted(n.records, "record")
                << ", " << sizeText(n.bytes) << "\n";
        std::map<std::string, std::uint32_t> kinds;
        for (const ValueRecordInfo &v : m.values)
            if (v.current) ++kinds[valueKindName(v.kind)];
        out << "  by kind:";
        const char *separator = " ";
        for (const auto &[k, n] : kinds) {
            out << separator << counted(n, k);
            separator = ", ";
        }
        out << "\n";
        // Spare records are summed over their classes into one count, while their size comes from
        // the model's spareValue part rather than the per-class extents.
        const auto spare = byClass(m, false);
        if (!spare.empty()) {
            std::uint32_t records = 0;
            for (const auto &[c, n] : spare) records += n.records;
            out << "  spare (the other record of a stob's pair, reused by the next write): " << counted(records, "record")
                << ", " << sizeText(m.bytesOf(Part::spareValue)) << "\n";
        }
        // The blob count reuses the kind counts from above; the bytes come from the model's blob
        // part.
        out << "\nBlobs: " << grouped(kinds["blob"]) << ", " << sizeText(m.bytesOf(Part::blob)) << "\n";
    }

    out << "\nBytes\n";
    out << "  live          " << sizeText(m.liveBytes()) << "  (what a compaction keeps)\n";
    out << "  reclaimable   " << sizeText(m.fileSize - m.liveBytes()) << "  (spare records "
        << sizeText(m.bytesOf(Part::spareValue)) << ", unreached " << sizeText(m.bytesOf(Part::unreached)) << ")\n";

    out << "\nPool: ";
    if (!m.pool.present) out << "none\n";
    else {
        std::uint32_t taken = 0, deleted = 0;
        for (const PoolRegionInfo &r : m.pool.regions) {
            taken += r.taken;
            deleted += r.deleted;
        }
        // Fill is taken slots over all slots of the listed regions, e.g. 40 taken in 2 regions of
        // S slots each gives 100*40/(2*S) per cent; with no regions it stays 0 instead of dividing
        // by zero.
        const double fill = m.pool.regions.empty()
                                ? 0.0
                                : 100.0 * taken / (static_cast<double>(m.pool.regions.size()) * double(STASIS_POOL_REGION_SLOTS));
        out << "super-region at " << hex(m.pool.superPos) << (m.pool.relocated ? " (relocated)" : "") << ", "
            << counted(m.pool.regionCount, "region") << " of " << counted(m.pool.listCapacity, "position word")
            << ", generation " << m.pool.generation << "\n";
        // The fill is formatted with one decimal through snprintf and appended to the end of the
        // objects line.
        char line[64];
        std::snprintf(line, sizeof line, ", fill %.1f %%\n", fill);
        out << "  " << counted(m.pool.records, "object") << " (" << grouped(m.pool.removedRecords) << " removed), "
            << counted(deleted, "deleted slot") << line;
        for (std::size_t i = 0; i < m.pool.regions.size(); ++i) {
            const PoolRegionInfo &r = m.pool.regions[i];
            out << "  region " << i << " at " << hex(r.pos) << ": " << r.taken << " taken, " << r.deleted
                << " deleted, " << r.empty << " empty\n";
        }
    }
    // Notes come before the problem count; problems are only counted here and are listed by check.
    for (const std::string &note : m.notes) out << "\nNote: " << note << "\n";
    if (!m.problems.empty())
        out << "\n" << counted(m.problems.size(), "problem") << " found: run `stasis check` for the list\n";
}

void printCheck(std::ostream &out, const FileModel &m, const std::string &path) {
    // Problems come first, then notes, each on its own line prefixed with the path, so the output
    // can be filtered per file.
    for (const Problem &p : m.problems) out << path << ": offset " << hex(p.offset) << ": " << p.what << "\n";
    for (const std::string &note : m.notes) out << path << ": note: " << note << "\n";
    if (!m.problems.empty()) {
        out << path << ": " << counted(m.problems.size(), "problem") << "\n";
        return;
    }
    out << path << ": ok, all checked: ";
    // Only the parts present are listed: the separator before the pool is dropped when there are
    // no tables, and the recorded length is named only when the head records one.
    if (!m.tables.empty())
        out << counted(m.tables.size(), "table") << ", " << counted(m.stobs.size(), "stob record") << ", "
            << counted(m.values.size(), "value record");
    if (m.pool.present)
        out << (m.tables.empty() ? "" : ", ") << "the pool index (" << counted(m.pool.regionCount, "region") << ", "
            << counted(m.pool.records, "pool record") << ")";
    out << (m.recordedLength != 0 ? ", the recorded length" : "") << "\n";
}

}  // namespace stasis::tool
