// The stasis tool's reading logic on files made the way the demo makes them (stasis::Store, the
// pool host), at small size: the walker and `check` on clean files and on a table of hand-made
// damage, `inspect --json`, the map, `compact`, and the demo itself.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "compact.h"
#include "demo.h"
#include "file_bytes.h"
#include "file_view.h"
#include "library_under_test.h"
#include "refhost/pool_host.h"
#include "report.h"
#include "stasis32v45/store.h"
#include "store_internals.h"
#include "svg_map.h"
#include "temp_dir.h"
#include "walker.h"
#include "wording.h"

namespace {

using namespace stasis::tool;
using stasis::Store;
using stasis::Value;
using Bytes = std::vector<std::uint8_t>;

// The library as it was at load, before the Library binds it (a base is built before the members).
struct FreshLibrary {
    // Runs before the members of any fixture that derives from this struct, because a base is
    // constructed before the members. So `stasis::test::freshLibrary()` has already run when a
    // `library` member binds the library.
    FreshLibrary() { stasis::test::freshLibrary(); }
    // Runs after the fixture's members are destroyed, because a base is destroyed last. The
    // library is released only once the `Library` member no longer uses it.
    ~FreshLibrary() { stasis::test::releaseLibrary(); }
};

// Walks an in-memory image of the file. The damage tests change bytes in a copy and walk it again
// without writing it to disk.
FileModel walkBytes(const Bytes &bytes) { return walkFile(FileBytes(bytes)); }

// The private base puts the library reset before `temp` and `library` are built, and the release
// after they are gone. Members are destroyed in reverse order, so `library` goes before `temp`.
class ToolTest : public ::testing::Test, private FreshLibrary {
protected:
    // A database like the demo's, small: every kind of value, two commits with changes between
    // them (so that spare and outgrown records exist), a blob, held tables.
    std::string makeDatabase(const std::string &name) {
        // Each test passes its own name into the fixture's temporary folder. A test that calls
        // this twice with the same name overwrites the earlier file.
        const std::string path = temp.file(name);
        auto created = Store::create(library, path);
        EXPECT_TRUE(created) << created.status().message();
        // If create failed, the EXPECT above records it and `value()` is then read from a failed
        // result. The helper does not stop here on failure.
        Store db = std::move(created).value();
        for (Store::Key key = 1; key <= 120; ++key) {
            // Keys cycle through three kinds. For example, key 3 becomes bytes "name 3", key 4
            // becomes integer 4, key 2 becomes boolean true, and key 5 becomes boolean false.
            const Value v = key % 3 == 0 ? Value::bytes("name " + std::to_string(key))
                            : key % 3 == 1 ? Value::integer(key)
                                           : Value::boolean(key % 2 == 0);
            // `put` answers a `Status`, which is used here directly as a truth value, as the later
            // commits are.
            EXPECT_TRUE(db.put(key, v));
        }
        // Entry 121 holds a table of two entries. It becomes the held table, and its two entries
        // are the 2 in the stob count expected by the first test.
        EXPECT_TRUE(db.put(121, Value::table({Value::integer(1), Value::bytes("two")})));
        EXPECT_TRUE(db.put(122, Value::blob(Bytes(700, 0x5A))));
        // The first commit makes the 122 entries durable before any are rewritten. The rewrites
        // below therefore leave records that the walker sees as spare or outgrown.
        EXPECT_TRUE(db.commit());
        // Rewrites keys 3, 9, 15 and so on up to 117, which is 20 entries, all of them byte
        // strings. Each grows from a short "name k" to 90 bytes, so it needs a new, larger value
        // record.
        for (Store::Key key = 3; key <= 120; key += 6) EXPECT_TRUE(db.put(key, Value::bytes(std::string(90, 'g'))));
        EXPECT_TRUE(db.commit());
        return path;
    }

    // Builds a pool file with `objects` records through the reference pool host. The file starts
    // empty and the host writes the pool layout into it through the raw descriptor.
    std::string makePool(const std::string &name, int objects) {
        const std::string path = temp.file(name);
        stasis::test::writeWholeFile(path, {});
        // The descriptor stays open across every add below and is closed only after the last one.
        const int fd = stasis::test::openFile(path, false);
        const auto classes = refhost::PoolClasses::make(stasis::Internals::host(library));
        // The pool host works through the library's host bound by `library`. That is why the
        // fixture's `Library` must exist before this is called.
        refhost::PoolHost owner(stasis::Internals::host(library), classes, static_cast<std::uint32_t>(fd), 1);
        // The create must answer 0 before any object is added; each add below also expects 0.
        EXPECT_EQ(owner.create(refhost::PoolLayout{16, 1}), 0);
        for (int i = 0; i < objects; ++i) {
            // Distinct keys spread over the hashes.
            std::uint64_t x = static_cast<std::uint64_t>(i + 1) * 0x9E3779B97F4A7Bull;
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5ull;
            x ^= x >> 31;
            refhost::PoolKey key{};
            // Key bytes are taken from `x` with the low byte first. Byte b holds `x >> (8*b)`.
            for (std::size_t b = 0; b < key.size(); ++b) key[b] = static_cast<std::uint8_t>(x >> (8 * b));
            const std::string value = "object " + std::to_string(i);
            // Sets the object's value on the host just before its add, so each object gets its own
            // "object i" text.
            owner.setValue(value.data(), static_cast<std::uint32_t>(value.size()));
            EXPECT_EQ(MuStAddPoq(owner.descriptor(), owner.po(key), owner.database(), owner.array(), 1), 0);
        }
        // The descriptor is closed before the path is returned, so the tests read the file only
        // after the host has finished writing it.
        stasis::test::closeFile(fd);
        return path;
    }

    // Declared before `library`, so the folder outlives the `Library` on destruction.
    stasis::test::TempDir temp;
    // The constructor argument is 128 << 20, which is 134,217,728. The same value is passed to the
    // `Library` in the store tests.
    stasis::Library library{std::size_t{128} << 20};
};

// One database and one pool, each walked and reported on. Clean files must give no problems, and
// the counts from the walker, JSON and text must agree.
TEST_F(ToolTest, CleanFilesCheckOutAndInspectTellsWhatTheyHold) {
    const std::string path = makeDatabase("app.db");
    const Bytes bytes = stasis::test::readWholeFile(path);
    const FileModel m = walkBytes(bytes);
    // gtest builds the streamed message only when the expectation fails. `front()` is therefore
    // read only when `problems` has at least one entry.
    EXPECT_TRUE(m.problems.empty()) << m.problems.front().what;
    ASSERT_TRUE(m.isDatabase);
    EXPECT_EQ(m.recordedLength, bytes.size());
    EXPECT_EQ(m.saveState, STASIS_SAVE_STATE_FINISHED);
    // Three tables: the root, the data table of 122 entries, and the table held in entry 121.
    ASSERT_EQ(m.tables.size(), 3u);  // root, data, the held table
    EXPECT_EQ(m.tables[1].posCount, 122);
    // 125 stob records in all: one for the root's entry, 122 for the data entries, and 2 for the
    // held table's entries.
    EXPECT_EQ(m.stobs.size(), 1u + 122u + 2u);
    // Spare value records exist only because of the second commit in `makeDatabase`, which outgrew
    // 20 string records.
    EXPECT_GT(m.bytesOf(Part::spareValue), 0u);
    // The blob in entry 122 is 700 bytes. The bytes counted as blob are expected to be strictly
    // more, because the part also takes in its record's own bytes.
    EXPECT_GT(m.bytesOf(Part::blob), 700u);
    // The dead records from the rewrites make the live bytes smaller than the file.
    EXPECT_LT(m.liveBytes(), m.fileSize);
    // The extents cover the file once, in order.
    std::uint64_t end = 0;
    // Each extent must start where the one before it ended, starting at 0. A gap or an overlap
    // fails at that extent.
    for (const Extent &e : m.extents) {
        EXPECT_EQ(e.pos, end);
        end = e.pos + e.length;
    }
    // The last extent must end exactly at the file's size, so the extents cover every byte once.
    EXPECT_EQ(end, bytes.size());

    const nlohmann::json j = inspectJson(m);
    EXPECT_EQ(j["fileSize"], bytes.size());
    // The JSON carries the raw save-state byte. This test expects it to be 0x46 for the same file
    // that matched `STASIS_SAVE_STATE_FINISHED` above.
    EXPECT_EQ(j["head"]["saveState"], 0x46);
    // Must equal `m.stobs.size()` as checked above, that is 1 + 122 + 2.
    EXPECT_EQ(j["stobRecords"]["count"], 125);
    EXPECT_EQ(j["blobs"]["count"], 1);
    EXPECT_EQ(j["values"]["byKind"]["table image"], 2);
    // Every byte of the file is counted either as live or as reclaimable. The two together must
    // equal the file size exactly.
    EXPECT_EQ(j["bytes"]["live"].get<std::uint64_t>() + j["bytes"]["reclaimable"].get<std::uint64_t>(), bytes.size());
    EXPECT_FALSE(j["pool"]["present"]);
    EXPECT_TRUE(j["problems"].empty());
    std::ostringstream text;
    // With true as the last argument, the text is expected to name the held table by its entry.
    // Compare `inspectCommand` with its listing flag in the held-tables test.
    printInspect(text, m, "app.db", true);
    EXPECT_NE(text.str().find("held table in entry 121"), std::string::npos) << text.str();

    const std::string pool = makePool("pool.db", 400);
    const FileModel p = walkBytes(stasis::test::readWholeFile(pool));
    // The same guard as above: the streamed `front()` is only built when there is a problem.
    EXPECT_TRUE(p.problems.empty()) << p.problems.front().what;
    ASSERT_TRUE(p.pool.present);
    EXPECT_EQ(p.pool.records, 400u);
    // At least two regions are expected, because the test's own comment says 400 objects split the
    // first region.
    EXPECT_GE(p.pool.regionCount, 2u);  // 400 objects split the first region
    // The JSON region count must match the walker's model, not some fixed number.
    EXPECT_EQ(inspectJson(p)["pool"]["regionCount"], p.pool.regionCount);
}

// One hand-made damage: what to change, and where `check` must report it.
struct Damage {
    // Used in the failure message, and passed to `printCheck` and `renderMap` as the file's name.
    const char *name;
    // Changes `bytes` (the clean file, walked as `m`) and answers the offset of the problem.
    std::function<std::uint64_t(Bytes &bytes, const FileModel &m)> apply;
    // Matched as a substring of `Problem::what`, so the wording may carry more around it.
    const char *says;  // part of the problem's text
};

// Finds the stob record of an entry of table 1, the data table, by its `fi`. It throws when there
// is none, which fails the test that called it.
const StobInfo &dataStob(const FileModel &m, std::int32_t fi) {
    for (const StobInfo &s : m.stobs)
        if (s.table == 1 && s.fi == fi) return s;
    throw std::runtime_error("no stob");
}

// A byte of a file image by a 64-bit file offset.
std::uint8_t &byteAt(Bytes &b, std::uint64_t pos) { return b.at(static_cast<std::size_t>(pos)); }
// `at` throws `std::out_of_range` for a position past the image, so a damage aimed beyond the end
// fails loudly instead of reading outside the vector.
const std::uint8_t &byteAt(const Bytes &b, std::uint64_t pos) { return b.at(static_cast<std::size_t>(pos)); }

// Positions in the file head and the records are big-endian (written by hand here); the pool's
// are little-endian (the public header's helper).
void putBE32(Bytes &b, std::uint64_t at, std::uint32_t v) {
    // Writes the most significant byte first. For example, v = 0x01020304 puts 01, 02, 03, 04 at
    // `at` through `at+3`.
    for (std::uint64_t i = 0; i < 4; ++i) byteAt(b, at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// The offset goes through `byteAt` first, so an out-of-range position throws before the helper
// writes.
void putLE32(Bytes &b, std::uint64_t at, std::uint32_t v) { StasisStoreLE32(&byteAt(b, at), v); }

// Built once, on first call, and shared by later calls. Each damage is applied to a fresh copy of
// the clean file, so no two damages ever meet in one walk.
const std::vector<Damage> &databaseDamages() {
    static const std::vector<Damage> damages = {
        {"bad stob record marker",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 7); byteAt(b, s.pos) = 0x00; return s.pos; },
         "expected a stob record"},
        {"bad stob form byte",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 8); byteAt(b, s.pos + 1) = 5; return s.pos + 1; },
         "form byte"},
        {"stob flags with bits only memory has",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 9); byteAt(b, s.pos + 11) |= 0x80; return s.pos + 11; },
         "stob flags"},
        {"bad value record marker",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 10); byteAt(b, s.valPos) = 0x00; return std::uint64_t{s.valPos}; },
         "expected a value record"},
        {"bad size class",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 11); byteAt(b, s.valPos + 1) = 0; return std::uint64_t{s.valPos} + 1; },
         "not one of the standard classes"},
        {"value position past the end",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 12);
             // Offsets `s.pos+2` to `s.pos+5` hold the stob record's value position, big-endian.
             // Here it is pointed 100 bytes past the file's end.
             putBE32(b, s.pos + 2, static_cast<std::uint32_t>(b.size() + 100)); return s.pos + 2; },
         "past the end of the file"},
        {"value position inside the head",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 13); putBE32(b, s.pos + 2, 8); return s.pos + 2; },
         "inside the file head"},
        {"value record length past the end",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 14); byteAt(b, s.valPos + 1) = 200; return std::uint64_t{s.valPos} + 1; },
         "past the end of the file"},
        {"image count mismatch (the count alone)",
         [](Bytes &b, const FileModel &m) { const auto at = m.tables[1].imagePos + 2 + 6;
             // `imagePos+2+6` is the image's count word. It is raised by one above the real number
             // of entries. The problem is expected at the following word, `at+4`, because only the
             // first copy of the count is changed.
             putBE32(b, at, static_cast<std::uint32_t>(m.tables[1].posCount + 1)); return at + 4; },
         "image count mismatch"},
        {"image count mismatch (both copies)",
         [](Bytes &b, const FileModel &m) { const auto at = m.tables[2].imagePos + 2 + 6;
             // With both count words set to 1 for the held table of two entries, the returned
             // offset works out as imagePos+28. That is the second entry's position word (the
             // first is at imagePos+2+22 = imagePos+24), the first word beyond a count of 1.
             putBE32(b, at, 1); putBE32(b, at + 4, 1); return at - 6 + 22 + 4; },
         "image count mismatch"},
        {"image position names nothing",
         [](Bytes &b, const FileModel &m) { const auto at = m.tables[1].imagePos + 2 + 22 + 4 * 5;
             // `imagePos+2+22+4*5` is the sixth entry's position word. Setting it to 0 points it
             // at no stob record.
             putBE32(b, at, 0); return at; },
         "names no stob record"},
        {"image position past the end",
         [](Bytes &b, const FileModel &m) { const auto at = m.tables[1].imagePos + 2 + 22 + 4 * 6;
             // The seventh entry's position word is set to a value far beyond this small file's
             // size.
             putBE32(b, at, 0x7FFFFFF0); return at; },
         "past the end of the file"},
        {"two entries name one stob record",
         [](Bytes &b, const FileModel &m) { const auto at = m.tables[1].imagePos + 2 + 22;
             // The second entry's position word is overwritten with the first one's. Both now name
             // one record, and the problem is reported at the second word.
             std::memcpy(&byteAt(b, at + 4), &byteAt(b, at), 4); return at + 4; },
         "another entry names too"},
        {"table flag on an entry that holds no table",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 16); byteAt(b, s.pos + 11) |= STASIS_STOB_F;
             // Entry 16 holds an integer (16 % 3 == 1), so setting the table flag on it claims a
             // table that does not exist. The problem is expected at `valPos+2`.
             return std::uint64_t{s.valPos} + 2; },
         "no table image"},
        {"blob length past its record",
         [](Bytes &b, const FileModel &m) { const auto &s = dataStob(m, 122); putLE32(b, s.valPos + 3, 0x00FFFFFF);
             // Entry 122 is the 700-byte blob. Its length at `valPos+3` is written little-endian
             // as 0x00FFFFFF, far more than its record holds.
             return std::uint64_t{s.valPos} + 3; },
         "blob length"},
        {"recorded length wrong",
         [](Bytes &b, const FileModel &) { putLE32(b, 20, 12345); return std::uint64_t{20}; },
         "recorded file length"},
        {"file cut short",
         [](Bytes &b, const FileModel &) { b.resize(b.size() - 3); return std::uint64_t{20}; },
         "recorded file length"},
        {"unknown save state",
         [](Bytes &b, const FileModel &) { byteAt(b, 15) = 0x99; return std::uint64_t{15}; },
         "save state"},
        {"root record past the end",
         [](Bytes &b, const FileModel &) { putBE32(b, 4, 0x40000000); return std::uint64_t{4}; },
         "past the end of the file"},
        {"head byte that must be 0",
         [](Bytes &b, const FileModel &) { byteAt(b, 10) = 1; return std::uint64_t{10}; },
         "where the head holds 0"},
    };
    return damages;
}

// Walks the damaged image again and needs at least one problem at exactly `offset` whose text
// contains `says`. Other problems may appear too.
void expectProblem(const Bytes &damaged, std::uint64_t offset, const std::string &says, const char *name) {
    const FileModel m = walkBytes(damaged);
    // Matching the offset and the text together keeps a problem reported elsewhere from passing
    // for the intended one.
    const bool found = std::any_of(m.problems.begin(), m.problems.end(), [&](const Problem &p) {
        return p.offset == offset && p.what.find(says) != std::string::npos;
    });
    std::ostringstream report;
    // The report is built only for the failure message, so a failing case shows everything `check`
    // said.
    printCheck(report, m, name);
    EXPECT_TRUE(found) << name << ": expected \"" << says << "\" at offset " << offset << "; check said:\n"
                       << report.str();
    // The map of a damaged file still draws and says so.
    EXPECT_NE(renderMap(m, name).find("DAMAGED"), std::string::npos) << name;
}

// `stasis check` on the damaged file: exit 1, and the problem's line names its offset.
void expectCheckFails(const stasis::test::TempDir &temp, const Bytes &damaged, std::uint64_t offset, const char *name) {
    // Every case writes to the same name, so each call replaces the previous case's file.
    const std::string path = temp.file("damaged.db");
    stasis::test::writeWholeFile(path, damaged);
    std::ostringstream out, err;
    // `checkCommand` must answer 1 for a damaged file.
    EXPECT_EQ(checkCommand(path, out, err), 1) << name << ":\n" << out.str() << err.str();
    char line[64];
    // The offset is printed in lowercase hex, so offset 20 looks for ": offset 0x14: ".
    std::snprintf(line, sizeof line, ": offset 0x%llx: ", static_cast<unsigned long long>(offset));
    EXPECT_NE(out.str().find(line), std::string::npos) << name << ": no line with" << line << "\n" << out.str();
}

// Runs each hand-made database damage through both the walker and `stasis check`.
TEST_F(ToolTest, CheckFindsEveryHandMadeDamageOfADatabase) {
    const Bytes clean = stasis::test::readWholeFile(makeDatabase("app.db"));
    const FileModel m = walkBytes(clean);
    // The clean walk must be free of problems. Otherwise a problem found later could come from the
    // file itself rather than from the damage.
    ASSERT_TRUE(m.problems.empty());
    for (const Damage &d : databaseDamages()) {
        Bytes damaged = clean;
        // The lambda reads positions from `m`, the clean walk. This is valid because each damage
        // starts from an unchanged copy of `clean`.
        const std::uint64_t offset = d.apply(damaged, m);
        expectProblem(damaged, offset, d.says, d.name);
        expectCheckFails(temp, damaged, offset, d.name);
    }
}

// The same two checks as for a database, on damages to a pool's region and super-region.
TEST_F(ToolTest, CheckFindsEveryHandMadeDamageOfAPool) {
    const Bytes clean = stasis::test::readWholeFile(makePool("pool.db", 120));
    const FileModel m = walkBytes(clean);
    ASSERT_TRUE(m.problems.empty()) << m.problems.front().what;
    ASSERT_TRUE(m.pool.present);
    // `at(0)` throws if the walk found no region, which fails the test instead of reading past the
    // list.
    const std::uint64_t region = m.pool.regions.at(0).pos;
    // Slots are 4-byte words starting at the region's `slots` field. For example, slot 3 sits at
    // region + offsetof(StasisPoolRegion, slots) + 12.
    const auto slotAt = [region](std::uint32_t s) { return region + offsetof(StasisPoolRegion, slots) + 4ull * s; };
    // The first taken slot and the first empty one of region 0.
    std::uint32_t taken = 0, empty = 0;
    while (StasisLoadLE32(&byteAt(clean, slotAt(taken))) == 0) ++taken;
    while (StasisLoadLE32(&byteAt(clean, slotAt(empty))) != 0) ++empty;
    // The lambdas capture `taken`, `empty`, `region` and `slotAt` by reference. All of them
    // outlive the loop that applies the damages.
    const std::vector<Damage> damages = {
        {"region slot pointing past the end",
         [&](Bytes &b, const FileModel &) { putLE32(b, slotAt(taken), static_cast<std::uint32_t>(b.size() + 64)); return slotAt(taken); },
         "outside the file's records"},
        {"region slot pointing at no pool record",
         [&](Bytes &b, const FileModel &) { putLE32(b, slotAt(taken), static_cast<std::uint32_t>(region + 8)); return slotAt(taken); },
         "where no pool record starts"},
        {"pool record indexed twice",
         [&](Bytes &b, const FileModel &) { std::memcpy(&byteAt(b, slotAt(empty)), &byteAt(b, slotAt(taken)), 4); return std::max(slotAt(empty), slotAt(taken)); },
         "indexed twice"},
        {"pool record moved off its probe path",
         [&](Bytes &b, const FileModel &) { std::memcpy(&byteAt(b, slotAt(empty)), &byteAt(b, slotAt(taken)), 4);
             // The record is copied into an empty slot and its own slot is cleared. The index then
             // holds it only where probing never looks, and the problem is reported at the slot it
             // was moved to.
             putLE32(b, slotAt(taken), 0); return slotAt(empty); },
         "never reaches"},
        {"region marks broken",
         [&](Bytes &b, const FileModel &) { byteAt(b, region) = 0; return region; },
         "no pool region"},
        {"region count larger than the list",
         [&](Bytes &b, const FileModel &) { putLE32(b, 512 + 12, 5000); return std::uint64_t{512 + 12}; },
         "position words"},
        {"region position past the end",
         [&](Bytes &b, const FileModel &) { putLE32(b, 512 + 32, 0x7FFFFF00); return std::uint64_t{512 + 32}; },
         "past the end of the file"},
        {"super-region list capacity huge",
         [&](Bytes &b, const FileModel &) { putLE32(b, 520, 0x00FFFFFF); return std::uint64_t{520}; },
         "position words"},
    };
    // Each pool damage starts again from the clean bytes and uses the positions taken from its
    // clean walk `m`.
    for (const Damage &d : damages) {
        Bytes damaged = clean;
        const std::uint64_t offset = d.apply(damaged, m);
        expectProblem(damaged, offset, d.says, d.name);
        expectCheckFails(temp, damaged, offset, d.name);
    }
}

// Files a store leaves in sound states: `stasis check` answers 0 for each, with a note where
// there is something to know.
TEST_F(ToolTest, CheckCallsEverySoundFileSound) {
    // A way to make a file that should check as sound, and the note `check` is expected to print
    // for it.
    struct Sound {
        const char *name;
        std::function<std::string()> make;
        const char *note;  // part of a note check must print, or nullptr for none
    };
    // Returns the path of the file it builds. Keys 1, 6, 11 and 16, four of the twenty, are
    // rewritten with longer strings after the first commit.
    const auto twentyStrings = [this](const std::string &name, bool commitTheChanges) {
        const std::string path = temp.file(name);
        // `value()` is read without a check, so a failed create fails the test at that point.
        Store db = Store::create(library, path).value();
        for (Store::Key key = 1; key <= 20; ++key) EXPECT_TRUE(db.put(key, Value::bytes("string " + std::to_string(key))));
        EXPECT_TRUE(db.commit());
        for (Store::Key key = 1; key <= 20; key += 5)
            EXPECT_TRUE(db.put(key, Value::bytes("rewritten string " + std::to_string(key) + std::string(40, 'r'))));
        // Only the "fifth" file commits the rewrites. The other keeps them as a tail past the
        // committed file.
        if (commitTheChanges) {
            EXPECT_TRUE(db.commit());
        }
        // Both files are closed. Reopening them later reads only what was committed.
        EXPECT_TRUE(db.close());  // without a commit, the changes are written and not committed
        return path;
    };
    const std::vector<Sound> files = {
        {"20 strings, a fifth rewritten and committed", [&] { return twentyStrings("fifth.db", true); }, nullptr},
        {"a store closed without a commit", [&] { return twentyStrings("uncommitted.db", false); }, "an uncommitted tail"},
        {"user data at byte 512 that reads like a pool's super-region",
         [this] {
             // A blob over byte 512, replaced: its bytes stay in the file, unreached. Laid out once
             // to find where its bytes land, then again with a super-region at 512 among them,
             // relocated past the end of the file.
             const auto make = [this](const std::string &name, const Bytes &blob) {
                 // Builds a store holding one blob, then replaces it twice with larger ones.
                 const std::string path = temp.file(name);
                 Store db = Store::create(library, path).value();
                 EXPECT_TRUE(db.put(1, Value::blob(blob)));
                 EXPECT_TRUE(db.commit());
                 // Outgrown twice: the blob's record is neither the value nor its spare.
                 EXPECT_TRUE(db.put(1, Value::blob(Bytes(4096, 1))));
                 EXPECT_TRUE(db.commit());
                 // A second, larger replacement leaves the first blob's bytes unreached in the
                 // file, which is where the planted super-region lives.
                 EXPECT_TRUE(db.put(1, Value::blob(Bytes(8192, 2))));
                 EXPECT_TRUE(db.commit());
                 return path;
             };
             const std::string start = "blob starts here";
             Bytes blob(2048, 0);
             std::copy(start.begin(), start.end(), blob.begin());
             // The probe run places the blob, and its first bytes are found by searching for the
             // marker text.
             const Bytes probe = stasis::test::readWholeFile(make("probe.db", blob));
             const auto at = std::search(probe.begin(), probe.end(), start.begin(), start.end()) - probe.begin();
             // The blob must start before file offset 400 so that file offset 512 falls inside its
             // 2048 bytes.
             EXPECT_LT(at, 400);
             // The index within the blob that lands on the super-region position when the second
             // file is laid out the same way. For example, a marker found at 300 with the position
             // at 512 gives 212.
             const auto super = static_cast<std::size_t>(STASIS_POOL_SUPER_REGION_POS - at);
             putLE32(blob, super + 4, 0xffd0000);  // relocated super-region
             putLE32(blob, super + 8, 1);          // list capacity
             putLE32(blob, super + 12, 1);         // region count
             // Same layout as the probe, but with super-region fields planted in the blob. `check`
             // must still call the file sound.
             return make("blob512.db", blob);
         },
         nullptr},
        {"the test's database", [this] { return makeDatabase("app.db"); }, nullptr},
        {"a pool", [this] { return makePool("pool.db", 300); }, nullptr},
    };
    // Each file is made as the loop reaches it, so the later reopen of "fifth.db" and
    // "uncommitted.db" reads these same files.
    for (const Sound &f : files) {
        const std::string path = f.make();
        std::ostringstream out, err;
        // Exit code 0 means `check` found the file sound. The printed text is streamed only on
        // failure.
        EXPECT_EQ(checkCommand(path, out, err), 0) << f.name << ":\n" << out.str() << err.str();
        EXPECT_NE(out.str().find(": ok, all checked"), std::string::npos) << f.name << ":\n" << out.str();
        // A `nullptr` note means none is required; this does not forbid other notes.
        if (f.note != nullptr) {
            EXPECT_NE(out.str().find(std::string("note: ") + f.note), std::string::npos) << f.name << ":\n" << out.str();
        }
        // What the file holds is what a reopen reads.
        if (std::string(f.name) != "a pool") {
            EXPECT_TRUE(Store::open(library, path)) << f.name;
        }
    }
    // The rewritten strings read back as committed, and the uncommitted ones as before.
    auto fifth = Store::open(library, temp.file("fifth.db"));
    ASSERT_TRUE(fifth);
    // Key 6 was among the rewrites, and in "fifth.db" they were committed.
    EXPECT_EQ(fifth.value().get(6).value(), Value::bytes("rewritten string 6" + std::string(40, 'r')));
    auto uncommitted = Store::open(library, temp.file("uncommitted.db"));
    ASSERT_TRUE(uncommitted);
    // Without the commit, key 6 reads its first value, "string 6".
    EXPECT_EQ(uncommitted.value().get(6).value(), Value::bytes("string 6"));
}

// A file longer than its recorded length is no damage; a shorter one is.
TEST_F(ToolTest, OnlyAFileShorterThanItsRecordedLengthIsCutShort) {
    // Works on in-memory copies only. The file on disk is walked as bytes and never changed.
    const Bytes clean = stasis::test::readWholeFile(makeDatabase("app.db"));
    Bytes longer = clean;
    // Adds 100 bytes of 0xEE past the recorded length.
    longer.resize(clean.size() + 100, 0xEE);
    const FileModel tail = walkBytes(longer);
    EXPECT_TRUE(tail.problems.empty()) << tail.problems.front().what;
    // Every byte past the recorded length is an uncommitted tail, not damage.
    EXPECT_EQ(tail.uncommittedTail, 100u);
    EXPECT_EQ(tail.bytesOf(Part::unreached) >= 100, true);
    Bytes shorter = clean;
    // Even one missing byte leaves the file shorter than its recorded length.
    shorter.resize(clean.size() - 1);
    const FileModel cut = walkBytes(shorter);
    ASSERT_FALSE(cut.problems.empty());
    // The cut-short problem must be the first one reported, not merely among the problems.
    EXPECT_NE(cut.problems.front().what.find("cut short"), std::string::npos) << cut.problems.front().what;
}

TEST(ToolWording, CountsAndSizesReadRight) {
    // One is singular and any other count is plural, with "s" added unless a plural form is
    // passed.
    EXPECT_EQ(counted(1, "problem"), "1 problem");
    EXPECT_EQ(counted(2, "problem"), "2 problems");
    EXPECT_EQ(counted(0, "entry", "entries"), "0 entries");
    // Counts take thousands separators, so 19640 reads 19,640.
    EXPECT_EQ(counted(19640, "held table"), "19,640 held tables");
    EXPECT_EQ(sizeText(1), "1 byte");
    EXPECT_EQ(sizeText(1023), "1,023 bytes");
    // From 1024 bytes on, the exact count is followed by a rounded unit. For example, 466465 /
    // 1024 = 455.53, shown as 455.5 KiB.
    EXPECT_EQ(sizeText(466465), "466,465 bytes (455.5 KiB)");
    EXPECT_EQ(sizeText(3u << 20), "3,145,728 bytes (3.0 MiB)");
    // 5 << 30 is 5,368,709,120 bytes, which is exactly 5.0 GiB.
    EXPECT_EQ(sizeText(std::uint64_t{5} << 30), "5,368,709,120 bytes (5.0 GiB)");
}

TEST_F(ToolTest, ReportsSayOneProblemAndNoBytesBeforeTheirUnit) {
    Bytes damaged = stasis::test::readWholeFile(makeDatabase("app.db"));
    // The same head damage as in the damage table gives exactly one problem, which is what this
    // wording test needs.
    byteAt(damaged, 10) = 1;
    const FileModel m = walkBytes(damaged);
    ASSERT_EQ(m.problems.size(), 1u);
    std::ostringstream check, inspect;
    printCheck(check, m, "app.db");
    // Both reports must say "1 problem", never "1 problems".
    EXPECT_NE(check.str().find("app.db: 1 problem\n"), std::string::npos) << check.str();
    printInspect(inspect, m, "app.db");
    EXPECT_NE(inspect.str().find("\n1 problem found"), std::string::npos) << inspect.str();
    // A size shown without a unit must not be followed by a stray ") bytes".
    EXPECT_EQ(inspect.str().find(") bytes"), std::string::npos) << inspect.str();
    // A count of one must read "1 record", not "1 records".
    EXPECT_EQ(inspect.str().find(" 1 records"), std::string::npos) << inspect.str();
}

// A database of many held tables: inspect prints one line for all of them unless asked.
TEST_F(ToolTest, InspectSummarisesHeldTablesAndListsThemOnRequest) {
    // 300 entries, each holding a table of two entries.
    const std::string path = temp.file("inventory.db");
    {
        // The store is closed at the end of this block, before the inspections read its file.
        Store db = Store::create(library, path).value();
        for (Store::Key key = 1; key <= 300; ++key)
            ASSERT_TRUE(db.put(key, Value::table({Value::bytes("item " + std::to_string(key)),
                                                  Value::integer(static_cast<std::int64_t>(key))})));
        ASSERT_TRUE(db.commit());
    }
    std::ostringstream summary, every, err;
    // The third argument is false, so inspect prints its summary; true, below, lists every held
    // table.
    ASSERT_EQ(inspectCommand(path, false, false, summary, err), 0) << err.str();
    ASSERT_EQ(inspectCommand(path, false, true, every, err), 0) << err.str();
    const auto lines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };
    // The summary stays short however many tables there are. The listing below must instead run
    // past 300 lines.
    EXPECT_LT(lines(summary.str()), 40) << summary.str();
    // "600 entries in all (2 each)" is 300 tables times their 2 entries.
    EXPECT_NE(summary.str().find("300 held tables in entries 1 to 300, 600 entries in all (2 each)"), std::string::npos)
        << summary.str();
    EXPECT_EQ(summary.str().find("held table in entry"), std::string::npos);
    EXPECT_GT(lines(every.str()), 300);
    EXPECT_NE(every.str().find("held table in entry 300"), std::string::npos);
}

TEST_F(ToolTest, WhatIsNoDatabaseIsSaidSo) {
    // Empty input, a 3-byte start, 100 bytes of 'x', and a PDF header. None of them is a database.
    const Bytes cases[] = {Bytes{}, Bytes{'S', 'T', 'D'}, Bytes(100, 'x'), Bytes{'%', 'P', 'D', 'F', '-', '1'}};
    for (const Bytes &b : cases) {
        const FileModel m = walkBytes(b);
        EXPECT_FALSE(m.isDatabase);
        // Exactly one problem each: a file that is not a database is not walked any further.
        ASSERT_EQ(m.problems.size(), 1u);
        EXPECT_NE(m.problems[0].what.find("not a stasis database"), std::string::npos) << m.problems[0].what;
    }
    MappedFile missing;
    // `open` answers false for a missing file and keeps a readable reason in `error()`.
    EXPECT_FALSE(missing.open(temp.file("missing.db")));
    EXPECT_NE(missing.error().find("no such file"), std::string::npos) << missing.error();
}

TEST_F(ToolTest, MapDrawsEveryPartWithALegend) {
    const FileModel m = walkBytes(stasis::test::readWholeFile(makeDatabase("app.db")));
    const std::string svg = renderMap(m, "app.db");
    // `rfind` from position 0 only checks for a prefix, so the map must begin with "<svg".
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The legend names every part, the pool super-region among them, even though this file is a
    // database without a pool.
    for (const char *legend : {"file head", "stob records", "value records in use", "spare value records", "table images",
                               "blobs", "pool super-region"})
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
    // A clean file's map must not carry the damage mark that `expectProblem` looks for.
    EXPECT_EQ(svg.find("DAMAGED"), std::string::npos);
    EXPECT_GT(std::count(svg.begin(), svg.end(), '\n'), 60);
}

TEST_F(ToolTest, CompactWritesACheckedSmallerCopyOrRefusesClearly) {
    const std::string in = makeDatabase("app.db");
    const std::string out = temp.file("app-compact.db");
    std::ostringstream log, err;
    // Default options (`{}`) use the real free-space query and no write hook.
    ASSERT_EQ(compactFile(library, in, out, {}, log, err), 0) << err.str();
    EXPECT_NE(log.str().find("ok, all checked"), std::string::npos) << log.str();
    const FileModel before = walkBytes(stasis::test::readWholeFile(in));
    const FileModel after = walkBytes(stasis::test::readWholeFile(out));
    EXPECT_TRUE(after.problems.empty());
    EXPECT_LT(after.fileSize, before.fileSize);
    // The compacted copy keeps no spare value records, while every stob record survives.
    EXPECT_EQ(after.bytesOf(Part::spareValue), 0u);
    EXPECT_EQ(after.stobs.size(), before.stobs.size());

    struct Refusal {
        const char *name;
        std::string in;
        std::uint64_t freeBytes;
        int exit;
        const char *says;
    };
    // Flipping every bit of byte 20 spoils the recorded file length, so the input is found
    // damaged.
    Bytes damaged = stasis::test::readWholeFile(in);
    damaged[20] ^= 0xFF;
    stasis::test::writeWholeFile(temp.file("damaged.db"), damaged);
    stasis::test::writeWholeFile(temp.file("text.txt"), Bytes(64, 'x'));
    // Exit 1 for a readable input that is refused; exit 2 for one that cannot be opened or is not
    // a stasis database.
    const Refusal refusals[] = {
        {"no room", in, 100, 1, "bytes free"},
        {"damaged", temp.file("damaged.db"), UINT64_MAX, 1, "is damaged"},
        {"missing", temp.file("missing.db"), UINT64_MAX, 2, "cannot open"},
        {"another format", temp.file("text.txt"), UINT64_MAX, 2, "not a stasis database"},
        {"a pool", makePool("pool.db", 3), UINT64_MAX, 1, "pool file"},
    };
    for (const Refusal &r : refusals) {
        // Clears any earlier result, so the check after each refusal sees only what this attempt
        // left.
        std::filesystem::remove(temp.file("refused.db"));
        CompactOptions options;
        // The injected query answers a fixed free-space figure for any path. With 100 bytes, a
        // copy of app.db has no room.
        options.freeBytes = [&r](const std::string &) { return r.freeBytes; };
        std::ostringstream quiet, why;
        EXPECT_EQ(compactFile(library, r.in, temp.file("refused.db"), options, quiet, why), r.exit) << r.name;
        EXPECT_NE(why.str().find(r.says), std::string::npos) << r.name << ": " << why.str();
        // A refused compaction leaves no output file behind.
        EXPECT_FALSE(std::filesystem::exists(temp.file("refused.db"))) << r.name;
    }
    // The real free-space query is called once here, on the folder that holds the compacted
    // output.
    EXPECT_GT(freeBytesOf(out), 0u);
}

// Runs `body` in a child process and answers its exit code; -1 when it died. `unprivileged`: when
// the tests run as root, the child runs as nobody, to whom a read-only file is read-only.
int inChildProcess(const std::function<int()> &body, bool unprivileged = false) {
    // The child gets a copy of the parent's memory, the fixture's library and folder included.
    const pid_t child = fork();
    if (child == 0) {
        // The group must be dropped before the user, since an unprivileged process can no longer
        // change its group. If either call fails, the child exits 100, so the test fails instead
        // of running with root rights.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // `_exit` leaves the child without running atexit handlers or flushing stdio buffers
        // copied from the parent.
        _exit(body());
    }
    int status = 0;
    // -1 when the fork failed or the wait did not return this child.
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A child killed by a signal also answers -1; otherwise its exit code is returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compacts a read-only input as an unprivileged child, for a finished save and for an interrupted
// one. The input's bytes must be unchanged afterwards.
TEST_F(ToolTest, CompactReadsItsInputReadOnlyAndNeverWritesIt) {
    // The folder is the child's to write in; the inputs are not.
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
    const std::string in = makeDatabase("app.db");
    // A copy whose save stopped after its first pass: opening it finishes the save, which writes;
    // a compaction does that in a working copy of its own.
    Bytes interrupted = stasis::test::readWholeFile(in);
    // Sets the save-state byte to the committing state, so opening the file would have to finish
    // the save.
    byteAt(interrupted, STASIS_SAVE_STATE_OFFSET) = STASIS_SAVE_STATE_COMMITTING;
    stasis::test::writeWholeFile(temp.file("interrupted.db"), interrupted);
    for (const std::string &input : {in, temp.file("interrupted.db")}) {
        const Bytes before = stasis::test::readWholeFile(input);
        // Mode 0444 makes the input read-only to the unprivileged child, which is what the test
        // relies on.
        ASSERT_EQ(chmod(input.c_str(), 0444), 0);
        const std::string out = input + ".compact";
        const int exit = inChildProcess([&] {
            std::ostringstream log, err;
            const int code = compactFile(library, input, out, {}, log, err);
            if (code != 0) std::fprintf(stderr, "%s", err.str().c_str());
            return code;
        }, true);
        EXPECT_EQ(exit, 0) << input;
        // The input is compared byte for byte with its state before the compaction.
        EXPECT_EQ(stasis::test::readWholeFile(input), before) << input;
        const FileModel compacted = walkBytes(stasis::test::readWholeFile(out));
        EXPECT_TRUE(compacted.problems.empty()) << input;
        // Even the interrupted input gives a copy whose save is finished.
        EXPECT_EQ(compacted.saveState, STASIS_SAVE_STATE_FINISHED) << input;
        EXPECT_EQ(compacted.stobs.size(), walkBytes(before).stobs.size()) << input;
        // No working copy is left beside OUT after a compaction that succeeded.
        EXPECT_FALSE(std::filesystem::exists(compactCopyPath(out))) << input;
        // Read through the library, the copy holds what IN holds.
        auto reopened = Store::open(library, out);
        ASSERT_TRUE(reopened) << reopened.status().message();
        // Entries 121 and 122 hold the table and the blob that `makeDatabase` wrote.
        EXPECT_EQ(reopened.value().get(121).value(), Value::table({Value::integer(1), Value::bytes("two")}));
        EXPECT_EQ(reopened.value().get(122).value(), Value::blob(Bytes(700, 0x5A)));
    }
}

TEST_F(ToolTest, CompactReplacesOutOnlyWithACheckedCopy) {
    const std::string in = makeDatabase("app.db");
    const std::string out = temp.file("out.db");
    const Bytes old = {'o', 'l', 'd'};
    // OUT already exists with three bytes, so the test can see whether it was replaced.
    stasis::test::writeWholeFile(out, old);
    // Killed once the copy is written and on the disk: OUT is as it was, the copy lies beside it.
    const int killed = inChildProcess([&] {
        CompactOptions options;
        options.written = [&](const std::string &copy) {
            // The copy is whole and flushed, and OUT not yet touched.
            _exit(copy == compactCopyPath(out) && stasis::test::readWholeFile(out) == old ? 9 : 10);
        };
        std::ostringstream log, err;
        compactFile(library, in, out, options, log, err);
        // 11 only when `compactFile` returned without ever calling the hook.
        return 11;
    });
    EXPECT_EQ(killed, 9);
    EXPECT_EQ(stasis::test::readWholeFile(out), old);
    // The copy left behind is a complete file with no problems.
    EXPECT_TRUE(walkBytes(stasis::test::readWholeFile(compactCopyPath(out))).problems.empty());

    // The next compaction writes over the copy left behind and renames it into place.
    std::ostringstream log, err;
    ASSERT_EQ(compactFile(library, in, out, {}, log, err), 0) << err.str();
    // After a full run, the copy has been renamed onto OUT, so its own path no longer exists.
    EXPECT_FALSE(std::filesystem::exists(compactCopyPath(out)));
    EXPECT_TRUE(walkBytes(stasis::test::readWholeFile(out)).problems.empty());
    EXPECT_TRUE(Store::open(library, out));
}

TEST_F(ToolTest, CompactRefusesItsOwnInputByIdentityAndSaysWhyATargetCannotBeWritten) {
    // The input is named app.tmp so that OUT ".../app" has IN as its working copy.
    const std::string in = makeDatabase("app.tmp");
    // A hard link gives IN a second name. Refusing it needs a comparison of the file's identity,
    // not of its path.
    std::filesystem::create_hard_link(in, temp.file("link.db"));
    std::filesystem::create_directory(temp.file("folder.db"));
    const Bytes before = stasis::test::readWholeFile(in);
    struct Refusal {
        const char *name;
        std::string out;
        const char *says;
    };
    const Refusal refusals[] = {
        {"IN itself", in, "another file than IN"},
        {"another name of IN", temp.file("link.db"), "another file than IN"},
        {"OUT whose copy would be IN", temp.file("app"), "is IN"},
        {"a folder that is not there", temp.file("no-such-folder") + "/out.db", "no such folder"},
        {"a file where a folder should be", temp.file("app.tmp") + "/out.db", "not a folder"},
        {"a folder as OUT", temp.file("folder.db"), "is a folder"},
        {"a folder as OUT/", temp.file("folder.db") + "/", "is a folder"},
    };
    for (const Refusal &r : refusals) {
        std::ostringstream log, err;
        // Each refusal answers 1.
        EXPECT_EQ(compactFile(library, in, r.out, {}, log, err), 1) << r.name;
        EXPECT_NE(err.str().find(r.says), std::string::npos) << r.name << ": " << err.str();
        // No refusal here may be reported as a lack of free space.
        EXPECT_EQ(err.str().find("bytes free"), std::string::npos) << r.name << ": " << err.str();
        const std::string why = err.str();
        // Each refusal is given in exactly one line.
        EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << r.name << ": " << why;
        // No refusal may change IN.
        EXPECT_EQ(stasis::test::readWholeFile(in), before) << r.name;
    }
    EXPECT_TRUE(walkBytes(before).problems.empty());
    // The "OUT/" case must not have created a working copy inside the folder.
    EXPECT_FALSE(std::filesystem::exists(temp.file("folder.db") + "/.tmp"));
}

// The demo binds a library of its own: no other is bound while it runs.
class DemoTest : public ::testing::Test, private FreshLibrary {
protected:
    // The demo's files go into this temporary folder.
    stasis::test::TempDir temp;
};

TEST_F(DemoTest, RunsToTheEndAndLeavesCheckedFilesAndMaps) {
    std::ostringstream out;
    // `runDemo` must answer 0. Its full output is shown if it does not.
    ASSERT_EQ(runDemo(temp.file("demo"), out), 0) << out.str();
    EXPECT_NE(out.str().find("Every step did what it says."), std::string::npos);
    // The demo's output must contain the text "0x57".
    EXPECT_NE(out.str().find("0x57"), std::string::npos);
    for (const char *name : {"app.db", "app-compact.db", "pool.db"}) {
        // Each file the demo writes must walk without problems and have a map beside it at the
        // same path plus ".svg".
        const std::string path = temp.file("demo") + "/" + name;
        EXPECT_TRUE(walkBytes(stasis::test::readWholeFile(path)).problems.empty()) << name;
        EXPECT_TRUE(std::filesystem::exists(path + ".svg")) << name;
    }
}

}  // namespace
