/*
 * Runs the narrated end-to-end demo. A Store in app.db is filled with integers, strings, flags,
 * held tables and blobs, then saved while ByteWatch follows byte 15 of the head. It is changed and
 * saved again, reopened, and checked against an Expected map that mirrors every put. It is then
 * compressed into app-compact.db and checked there too. Next, forked processes fill a pool file,
 * and each file is walked, checked and drawn as an SVG. Narrator numbers the steps and counts
 * failures: a step that later steps build on returns 1 at once, others only count, and the final
 * count decides the exit code.
 */
#include "demo.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "byte_watch.h"
#include "file_view.h"
#include "layout/file_head.h"
#include "layout/value_record.h"
#include "refhost/pool_host.h"
#include "stasis32v45/store.h"
#include "store_internals.h"
#include "report.h"
#include "svg_map.h"
#include "walker.h"

namespace stasis::tool {

namespace {

using stasis::Status;
using stasis::Store;
using stasis::Value;

// Keys are laid out in consecutive ranges by kind, and valueFor picks the kind from these counts
// alone, so changing one count shifts every later range.
constexpr Store::Key kIntegers = 1500;      // keys 1..1500
constexpr Store::Key kStrings = 1500;       // keys 1501..3000
constexpr Store::Key kFlags = 300;          // keys 3001..3300: nil, true, false
constexpr Store::Key kTables = 20;          // keys 3301..3320: held tables of 40 entries
constexpr Store::Key kFirstBlob = 3321;     // keys 3321..3323: blobs from files
// Process p adds ids p * kPoolAdds + i: process 1 takes ids 300..599 and process 4 takes
// 1200..1499, so no two processes share an id.
constexpr int kPoolProcesses = 4;
constexpr int kPoolAdds = 300;

// At least two upper-case hex digits: 87 gives "0x57" and 5 gives "0x05".
std::string hexByte(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// The unit is chosen by size: 2097152 gives "2.00 MiB", 1536 gives "1.5 KiB" and 1023 gives "1023
// bytes".
std::string sizeText(std::uint64_t n) {
    char text[40];
    if (n >= (1u << 20)) std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(n) / 1048576.0);
    else if (n >= 1024) std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024.0);
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
    return text;
}

// The value the host keeps at `key` in round `round` (0 the first store, 1 after the changes).
Value valueFor(Store::Key key, int round) {
    // Integers: key 3 holds 21 in round 0 and -39 in round 1.
    if (key <= kIntegers) return Value::integer(static_cast<std::int64_t>(key) * (round == 0 ? 7 : -13));
    if (key <= kIntegers + kStrings) {
        // Strings: key 1501 holds "customer 1501", and in round 1 "customer 1501 (renamed)".
        std::string text = "customer " + std::to_string(key) + (round == 0 ? "" : " (renamed)");
        // Every tenth string grows in round 1 past its record's class: it moves to the file's end.
        if (round == 1 && key % 10 == 0) text += std::string(200, '*');
        return Value::bytes(text);
    }
    if (key <= kIntegers + kStrings + kFlags) {
        // Flags cycle on (key + round) % 3, where 0 is nil, 1 is true and 2 is false. Key 3001
        // gives 1 (true) in round 0 and 2 (false) in round 1.
        const int which = static_cast<int>((key + static_cast<Store::Key>(round)) % 3);
        return which == 0 ? Value::nil() : Value::boolean(which == 1);
    }
    // Every key past the flags gets a 40-entry table. Every fourth entry is a string and the rest
    // are key * 100 + i + round, so key 3301 holds 330101 at entry 1 in round 0, and "row 4" at
    // entry 4.
    std::vector<Value> entries;
    for (int i = 1; i <= 40; ++i)
        entries.push_back(i % 4 == 0 ? Value::bytes("row " + std::to_string(i))
                                     : Value::integer(static_cast<std::int64_t>(key) * 100 + i + round));
    return Value::table(std::move(entries));
}

// What the host expects to read at `key`.
using Expected = std::map<Store::Key, Value>;

// Prints numbered steps and indented lines to one stream and counts failures. check lets a good
// Status through; otherwise it prints the status message and counts one failure. fail counts one
// unconditionally.
class Narrator {
public:
    explicit Narrator(std::ostream &out) : out_(out) {}
    void step(const std::string &title) {
        // steps_ is raised before it is printed, so the first step is numbered 1.
        out_ << "\n" << ++steps_ << ". " << title << "\n";
    }
    void say(const std::string &text) { out_ << "   " << text << "\n"; }
    bool check(const Status &s, const std::string &what) {
        if (s) return true;
        out_ << "   FAILED: " << what << ": " << s.message() << "\n";
        ++failures_;
        return false;
    }
    void fail(const std::string &what) {
        out_ << "   FAILED: " << what << "\n";
        ++failures_;
    }
    int failures() const { return failures_; }
    std::ostream &out() { return out_; }

private:
    std::ostream &out_;
    int steps_ = 0;
    int failures_ = 0;
};

// Reads every expected value back; the number that differ.
int verify(Store &store, const Expected &expected) {
    // A key that cannot be read counts as wrong just like a value that differs, so 0 means every
    // expected value came back equal.
    int wrong = 0;
    for (const auto &[key, value] : expected) {
        auto got = store.get(key);
        if (!got || !(got.value() == value)) ++wrong;
    }
    return wrong;
}

// Commits while watching byte 15 of the file through a second handle after every write made to
// the file (byte_watch.h); narrates the changes.
bool watchedCommit(Narrator &n, Store &store) {
    // The watch lives only in the block below. The counts are copied out before its destructor
    // stops the notification and puts the signal action back, and the narration runs only after
    // that.
    int writes = 0;
    std::vector<ByteWatch::Change> changes;
    Status committed;
    {
        ByteWatch watch(store.path(), stasis::layout::kSaveStateOffset);
        // When the watch cannot start, the save still runs unwatched; only the watch counts as a
        // failure.
        if (!watch.error().empty()) {
            n.fail("watching byte 15: " + watch.error());
            return n.check(store.commit(), "commit");
        }
        committed = store.commit();
        writes = watch.writes();
        changes = watch.changes();
    }
    // Any value other than the two save states gets an empty meaning.
    const auto meaning = [](int v) {
        return v == STASIS_SAVE_STATE_COMMITTING ? "'W': pass 1 is on disk: each changed stob record names its old "
                                                   "and its new value"
               : v == STASIS_SAVE_STATE_FINISHED ? "'F': pass 2 has committed the records: the save is done"
                                                 : "";
    };
    n.say("byte 15 of the file head, read through a second handle after each of the library's " +
          std::to_string(writes) + " writes:");
    for (const ByteWatch::Change &c : changes)
        n.say("  after write " + std::to_string(c.afterWrite) + ": " + hexByte(c.value) + " " + meaning(c.value));
    // Exactly two changes are expected: the committing state, then the finished one. An extra or a
    // missed change fails the step, but the answer still depends only on the commit's own status.
    if (changes.size() != 2 || changes[0].value != STASIS_SAVE_STATE_COMMITTING ||
        changes[1].value != STASIS_SAVE_STATE_FINISHED)
        n.fail("byte 15 did not go 0x57, then 0x46");
    return n.check(committed, "commit");
}

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes; the blob the host expects back is built from these.
std::vector<std::uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inputs for the blobs: a text, a binary pattern and an SVG, made here so the demo needs nothing.
std::vector<std::string> makeBlobInputs(const std::string &dir) {
    // 400 numbered lines of text for the first blob.
    std::string text;
    for (int i = 1; i <= 400; ++i) text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
    // 256 KiB from a multiply-and-shift of each index, so the content varies without a random
    // source.
    std::vector<std::uint8_t> binary(256 * 1024);
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    std::string picture = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                          "<circle cx=\"32\" cy=\"32\" r=\"28\" fill=\"#1e88e5\"/></svg>\n";
    // runDemo creates the inputs folder before this runs.
    const std::vector<std::string> paths = {dir + "/inputs/notes.txt", dir + "/inputs/pattern.bin",
                                            dir + "/inputs/logo.svg"};
    writeFile(paths[0], {text.begin(), text.end()});
    writeFile(paths[1], binary);
    writeFile(paths[2], {picture.begin(), picture.end()});
    return paths;
}

// ---- The pool ----

refhost::PoolKey poolKey(std::uint32_t id) {
    // Scrambles the id with multiplies and shifts into one 64-bit word and spreads its bytes over
    // the key, low byte first. The same id always gives the same key, which is how the owner later
    // finds what each child added.
    std::uint64_t x = (id + 1) * 0x9E3779B97F4A7Bull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5ull;
    x ^= x >> 31;
    refhost::PoolKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(x >> (8 * i));
    return key;
}

std::string poolValue(std::uint32_t id, int process) {
    return "object " + std::to_string(id) + " from process " + std::to_string(process);
}

int openHigh(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || fd >= 3) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// One user process: adds its objects, retrying while another holds a lock. Exits with the number
// of adds that failed.
[[noreturn]] void poolUser(refhost::RefHost &host, const refhost::PoolClasses &classes, const std::string &path,
                           int process) {
    // Exits with 100 when the file cannot be opened, one above the 99 at which the count of failed
    // adds is capped. The parent adds up every exit status.
    const int fd = openHigh(path);
    if (fd < 0) ::_exit(100);
    refhost::PoolHost user(host, classes, static_cast<std::uint32_t>(fd), static_cast<std::uint8_t>(process));
    int failed = 0;
    // Each add is retried up to 20000 times, 50 microseconds apart, while it answers
    // STASIS_E_LOCK, which is about one second of sleeping at most. Any other nonzero status, or a
    // lock still held after the last try, counts as one failed add.
    for (int i = 0; i < kPoolAdds; ++i) {
        const auto id = static_cast<std::uint32_t>(process * kPoolAdds + i);
        const HostWord po = user.po(poolKey(id));
        const std::string value = poolValue(id, process);
        user.setValue(value.data(), static_cast<std::uint32_t>(value.size()));
        std::int32_t s = 0;
        for (int attempt = 0; attempt < 20000; ++attempt) {
            s = MuStAddPoq(user.descriptor(), po, user.database(), user.array(), 1);
            if (s != STASIS_E_LOCK) break;
            ::usleep(50);
        }
        if (s != 0) ++failed;
    }
    ::_exit(failed > 99 ? 99 : failed);
}

// Builds pool.db from an empty file with the owner's layout, lets kPoolProcesses forked children
// add their objects at the same time, then finds and checks every object from this process.
void runPool(Narrator &n, stasis::Library &library, const std::string &path) {
    refhost::RefHost &host = stasis::Internals::host(library);
    // Starts from an empty file each run: a file left by an earlier run is removed, and
    // owner.create lays out the fresh one.
    std::filesystem::remove(path);
    { std::ofstream touch(path); }
    const int fd = openHigh(path);
    const refhost::PoolClasses classes = refhost::PoolClasses::make(host);
    refhost::PoolHost owner(host, classes, static_cast<std::uint32_t>(fd), 0);
    if (std::int32_t s = owner.create(refhost::PoolLayout{16, 1}); s != 0) {
        n.fail("creating the pool file: status " + std::to_string(s));
        ::close(fd);
        return;
    }
    n.say("pool.db starts with the head, a super-region at byte 512 and one region of 251 slots.");
    n.say("Starting " + std::to_string(kPoolProcesses) + " processes; each opens the file on its own handle and adds " +
          std::to_string(kPoolAdds) + " objects");
    n.say("under the file locks (the pool's writer lock, then the append lock), trying again when another holds them (-7).");
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    // Flushes every stdio stream before the forks, so nothing still buffered is carried into the
    // children.
    std::fflush(nullptr);
    for (int p = 1; p <= kPoolProcesses; ++p) {
        const pid_t child = ::fork();
        // The child runs poolUser, which ends in _exit, so a child never reaches the parent's loop
        // below.
        if (child == 0) poolUser(host, classes, path, p);
        children.push_back(child);
    }
    int failedAdds = 0;
    // Waits for each child in turn. A child that did not exit normally counts as 1000 failed adds,
    // so it always shows in the total.
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        failedAdds += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "all processes done in %.2f s; adds that failed: %d", seconds, failedAdds);
    n.say(line);
    if (failedAdds != 0) n.fail("some pool adds failed");

    // This process finds every object and reads its value record.
    int found = 0, wrong = 0;
    // The owner looks up every id the children used, through its own handle, and reads the value
    // record behind each pool record straight from the file.
    for (int p = 1; p <= kPoolProcesses; ++p)
        for (int i = 0; i < kPoolAdds; ++i) {
            const auto id = static_cast<std::uint32_t>(p * kPoolAdds + i);
            const HostWord po = owner.po(poolKey(id));
            if (MuStSearchPoq(owner.descriptor(), po, owner.database(), owner.array(),
                              STASIS_POOL_ABSENT_IS_ERROR | STASIS_POOL_FETCH) != 0)
                continue;
            ++found;
            const std::string value = poolValue(id, p);
            // Room for the mark byte, the byte after it and the value text.
            std::vector<std::uint8_t> record(2 + value.size());
            // The value record starts STASIS_POOL_RECORD_SIZE bytes after the pool record's
            // position. Its first byte must be kValueRecordMark, and the text must match two bytes
            // on.
            const std::uint32_t at = refhost::recordOf<StasisPoRecord>(po)->poolPos + STASIS_POOL_RECORD_SIZE;
            if (::pread(fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
                record[0] != stasis::layout::kValueRecordMark ||
                std::memcmp(record.data() + 2, value.data(), value.size()) != 0)
                ++wrong;
        }
    // The first 32 bytes of the super-region; the number of doublings is the little-endian 32-bit
    // word at byte 16 of it.
    std::uint8_t super[32] = {};
    (void)::pread(fd, super, sizeof super, STASIS_POOL_SUPER_REGION_POS);
    ::close(fd);
    // 4 processes of 300 adds: 1200 objects.
    const int expected = kPoolProcesses * kPoolAdds;
    n.say("this process searched every key: " + std::to_string(found) + " of " + std::to_string(expected) +
          " found, " + std::to_string(wrong) + " with a wrong value;");
    n.say("the regions were doubled " + std::to_string(StasisLoadLE32(super + 16)) +
          " times while the processes added (each region holds at most 167 before it is split).");
    if (found != expected || wrong != 0) n.fail("pool objects missing or wrong");
}

// One row of the closing summary table.
struct FileSummary {
    std::string name;
    std::uint64_t bytes;
    std::uint64_t live;
    std::size_t problems;
};

// Walks one file, writes its map beside it as NAME.svg, and narrates either a short tally or each
// problem with its offset. A file that cannot be mapped shows as one problem with zero bytes.
FileSummary checkAndMap(Narrator &n, const std::string &path) {
    MappedFile file;
    if (!file.open(path)) {
        n.fail(file.error());
        return {path, 0, 0, 1};
    }
    const FileModel model = walkFile(file.bytes());
    // The map is drawn even when the walk found problems, so a damaged file can still be looked
    // at.
    std::ofstream(path + ".svg") << renderMap(model, std::filesystem::path(path).filename().string());
    const std::string name = std::filesystem::path(path).filename().string();
    // A pool file is counted by pool records and regions, any other file by stob and value
    // records.
    if (model.problems.empty())
        n.say(name + ": checks out (" +
              (model.pool.present ? std::to_string(model.pool.records) + " pool records in " +
                                        std::to_string(model.pool.regionCount) + " regions"
                                  : std::to_string(model.stobs.size()) + " stob records, " +
                                        std::to_string(model.values.size()) + " value records") +
              "); map in " + name + ".svg");
    else {
        for (const Problem &p : model.problems) n.say(name + ": offset " + std::to_string(p.offset) + ": " + p.what);
        n.fail(name + " has problems");
    }
    return {name, model.fileSize, model.liveBytes(), model.problems.size()};
}

}  // namespace

int runDemo(const std::string &dirArg, std::ostream &out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Creating the inputs folder creates the demo folder along with it.
    fs::create_directories(fs::path(dirArg) / "inputs", ec);
    if (ec) {
        out << "stasis demo: cannot create " << dirArg << ": " << ec.message() << "\n";
        return 1;
    }
    // canonical needs the folder to exist, which the line above ensured; every path printed from
    // here on is absolute.
    const std::string dir = fs::canonical(dirArg).string();
    const std::string dbPath = dir + "/app.db";
    const std::string compactPath = dir + "/app-compact.db";
    const std::string poolPath = dir + "/pool.db";
    Narrator n(out);
    out << "stasis32v45 demo: a host program keeps its data in a database file through the library.\n"
        << "Everything below goes through the library's exported entries, driven by the reference host\n"
        << "(refhost/) inside the store library, through stasis::Store, the embedding API in stasis32v45/store.h.\n"
        << "Files go to " << dir << ".\n";

    n.step("Bind the library to this host");
    stasis::Library library;
    n.say("stasis::Library: a heap of host objects below 4 GiB, with nil, true and false. The library is");
    n.say("bound with control command \"vo\" (it calls back the host's InitUPrimIF) and gets the standard");
    n.say("size classes with \"pi\": class 1 holds 4 bytes, each class about 10 % more, up to about 2 GiB");
    n.say("(5 bytes take class " + std::to_string(StasisInt2Ruff(5)) + ", 1000 bytes class " +
          std::to_string(StasisInt2Ruff(1000)) + ").");

    n.step("Create a database");
    // A leftover app.db is removed so that create starts from nothing.
    fs::remove(dbPath);
    auto created = Store::create(library, dbPath);
    if (!n.check(created.status(), "create " + dbPath)) return 1;
    Store db = std::move(created).value();
    n.say("app.db: a 32-byte head (\"STDB\", the root record's position, the save state at byte 15, the file");
    n.say("length at byte 20), then an empty root table, committed at once: " + sizeText(db.fileBytes()) + ".");

    n.step("Store values of every kind");
    Expected expected;
    const auto start = std::chrono::steady_clock::now();
    bool stored = true;
    const Store::Key lastTable = kIntegers + kStrings + kFlags + kTables;
    // Stores keys 1 to 3320 in order and stops at the first put that fails. Each value goes into
    // expected first, so the later checks have it.
    for (Store::Key key = 1; key <= lastTable && stored; ++key) {
        expected[key] = valueFor(key, 0);
        stored = n.check(db.put(key, expected[key]), "put " + std::to_string(key));
    }
    const std::vector<std::string> inputs = makeBlobInputs(dir);
    for (std::size_t i = 0; i < inputs.size() && stored; ++i) {
        // Blobs take keys 3321..3323. The store reads each blob from its file, while expected
        // holds the same bytes read back here.
        const auto key = static_cast<Store::Key>(kFirstBlob + i);
        stored = n.check(db.put(key, Value::blobFromFile(inputs[i])), "put blob " + inputs[i]);
        expected[key] = Value::blob(readFile(inputs[i]));
    }
    if (!stored) return 1;
    const double storeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[200];
    std::snprintf(line, sizeof line, "%zu entries in %.2f s: %u small integers, %u byte strings, %u of nil, true "
                  "and false,", expected.size(), storeSeconds, kIntegers, kStrings, kFlags);
    n.say(line);
    n.say(std::to_string(kTables) + " held tables of 40 entries each (a table stored as the value of an entry), and 3 "
          "blobs copied");
    n.say("straight from files (" + sizeText(fs::file_size(inputs[0])) + " of text, " +
          sizeText(fs::file_size(inputs[1])) + " of binary, a small SVG).");
    n.say("Each value is already in the file, in a value record of its size class; the blobs are committed at");
    n.say("once. Nothing else counts as committed until the save. File: " + sizeText(db.fileBytes()) + ".");

    n.step("Save: the two-pass commit");
    // Only a failed commit ends the demo here; a byte 15 that moved otherwise is counted as a
    // failure and the demo goes on.
    if (!watchedCommit(n, db)) return 1;
    n.say("File after the save: " + sizeText(db.fileBytes()) + ".");

    n.step("Change values and save again");
    int changed = 0;
    // Every third key from 1 gets its round-1 value: keys 1, 4, 7 and so on up to 3319, which is
    // 1107 puts.
    for (Store::Key key = 1; key <= lastTable; key += 3) {
        expected[key] = valueFor(key, 1);
        if (!n.check(db.put(key, expected[key]), "put " + std::to_string(key))) return 1;
        ++changed;
    }
    // Entries change kind too: an integer becomes a blob, a string an integer, a table a string.
    expected[2] = Value::blob(std::vector<std::uint8_t>(3000, 0xAB));
    expected[1502] = Value::integer(1502);
    expected[3302] = Value::bytes("this entry held a table");
    // These puts are counted as failures if they fail, but they do not stop the demo.
    for (Store::Key key : {2u, 1502u, 3302u}) n.check(db.put(key, expected[key]), "put " + std::to_string(key));
    n.say(std::to_string(changed) + " entries rewritten (every tenth string grows past its class and moves to the "
          "end of the file),");
    n.say("3 entries change kind. A value that still fits its old record's class is rewritten in place; the");
    n.say("committed value is never touched before the save.");
    if (!watchedCommit(n, db)) return 1;
    n.say("File: " + sizeText(db.fileBytes()) + ".");

    n.step("Close, reopen and verify every value");
    // A failed close or reopen is counted, and verify still runs on whatever the store answers.
    n.check(db.close(), "close");
    n.check(db.reopen(), "reopen");
    int wrong = verify(db, expected);
    n.say("reopened app.db (the open reads the head's save state first, then the tables); " +
          std::to_string(expected.size() - static_cast<std::size_t>(wrong)) + " of " + std::to_string(expected.size()) +
          " values");
    n.say("read back as stored.");
    if (wrong != 0) n.fail(std::to_string(wrong) + " values differ");

    n.step("Look inside the file");
    MappedFile mapped;
    if (mapped.open(dbPath)) {
        const FileModel model = walkFile(mapped.bytes());
        n.say("stasis inspect: " + std::to_string(model.tables.size()) + " tables, " +
              std::to_string(model.stobs.size()) + " stob records, " + std::to_string(model.values.size()) +
              " value records;");
        // Reclaimable is the file size less the live bytes the walk counted.
        n.say("live " + sizeText(model.liveBytes()) + ", reclaimable " + sizeText(model.fileSize - model.liveBytes()) +
              " (the second record of each changed pair, records outgrown, padding).");
    }

    n.step("Compress into a second file");
    stasis::CompressReport report;
    auto compacted = db.compressTo(compactPath, &report, /*overwrite=*/true);  // the demo's own folder
    if (!n.check(compacted.status(), "compress")) return 1;
    Store small = std::move(compacted).value();
    // Example: 400 KiB to 300 KiB prints "25 % smaller", from 100 - 100 * 300 / 400.
    std::snprintf(line, sizeof line, "app.db %s -> app-compact.db %s (%.0f %% smaller).", sizeText(report.bytesBefore).c_str(),
                  sizeText(report.bytesAfter).c_str(),
                  100.0 - 100.0 * static_cast<double>(report.bytesAfter) / static_cast<double>(report.bytesBefore));
    n.say(line);
    n.say("blockCounts (value records copied, by data length): " + std::to_string(report.blockCounts[0]) +
          " up to 256 bytes, " + std::to_string(report.blockCounts[1]) + " up to 512, " +
          std::to_string(report.blockCounts[2]) + " up to 1024, " + std::to_string(report.blockCounts[3]) + " longer;");
    // db is still open after the compress, so entry 1 is read from the source to show that it
    // still answers.
    n.say("table images are built anew in the copy and not counted. The source stays open: entry 1 there is " +
          (db.get(1) ? db.get(1).value().describe() : std::string("unreadable")) + ".");

    n.step("Reopen the compacted file and verify every value");
    // The compacted store is closed and reopened so that verify reads what was written to
    // app-compact.db.
    n.check(small.close(), "close the compacted file");
    n.check(small.reopen(), "reopen the compacted file");
    wrong = verify(small, expected);
    n.say(std::to_string(expected.size() - static_cast<std::size_t>(wrong)) + " of " + std::to_string(expected.size()) +
          " values read back from app-compact.db.");
    if (wrong != 0) n.fail(std::to_string(wrong) + " values differ in the compacted file");
    small.close();
    db.close();

    n.step("Share objects through the pool from several processes");
    // Failures in the pool step are counted through n and do not end the demo.
    runPool(n, library, poolPath);

    n.step("Check every file and draw its map");
    std::vector<FileSummary> files;
    // All three files are walked, the pool file included, with one summary row each.
    for (const std::string &path : {dbPath, compactPath, poolPath}) files.push_back(checkAndMap(n, path));

    out << "\nSummary\n";
    // The name is left-aligned in 16 columns and the numbers are right-aligned, so the rows below
    // line up under these headings.
    std::snprintf(line, sizeof line, "   %-16s %12s %12s %9s\n", "file", "bytes", "live", "problems");
    out << line;
    for (const FileSummary &f : files) {
        std::snprintf(line, sizeof line, "   %-16s %12llu %12llu %9zu\n", f.name.c_str(),
                      static_cast<unsigned long long>(f.bytes), static_cast<unsigned long long>(f.live), f.problems);
        out << line;
    }
    out << "   " << expected.size() << " values stored, changed, saved twice, reopened and verified; compacted and "
        << "verified again;\n   " << kPoolProcesses * kPoolAdds << " objects shared by " << kPoolProcesses
        << " processes through the pool.\n";
    out << "   Files and maps are in " << dir << ". Try: stasis inspect " << dbPath << "\n";
    // Any counted failure, even one from a step that let the demo go on, makes the exit code 1.
    if (n.failures() != 0) {
        out << "\n" << n.failures() << " step(s) FAILED\n";
        return 1;
    }
    out << "\nEvery step did what it says.\n";
    return 0;
}

}  // namespace stasis::tool
