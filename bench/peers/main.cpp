// peers: this library against the stores a user would pick instead (SQLite, LMDB) and against the
// disk itself, on the same workloads in one run. Every store runs every workload in a forked child
// of its own, so that its peak resident set is its own; the stores take turns within each round,
// and each phase's time is the median over the rounds. Prints one Markdown table.
//
//   peers [--quick] [--rounds N] [--dir FOLDER] [--objects N [--bytes B]] [--profile PHASE]
//
// --objects N runs N objects of 100 bytes (or B) alone (for profiling one size).
// --profile PHASE runs this library alone, in this process, and prints its ns per object; under
// perf record -D -1 --control fifo:FILE with PEERS_PERF_CONTROL=FILE only PHASE is recorded.
// --quick runs 10,000 objects of 100 bytes once (for CI). Files go to a fresh folder inside FOLDER
// (default $TMPDIR or /tmp), which is removed at the end.
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "workload.h"

namespace {

using namespace peers;

// kStores counts the stores and sizes kStoreNames, whose order must follow this enum. Loops from
// kSqlite up to kLimit cover SQLite and LMDB only.
enum Store { kStasis, kSqlite, kLmdb, kLimit, kStores };
constexpr std::array<const char *, kStores> kStoreNames = {"this library", "SQLite", "LMDB", "disk limit"};
enum PhaseId { kCreate, kUpdate, kRead, kCompact, kPhases };
constexpr std::array<const char *, kPhases> kPhaseNames = {"create", "update", "read", "compact"};

// Any phase other than the first three maps to compact.
Phase &phaseOf(StoreResult &result, int phase) {
    switch (phase) {
    case kCreate: return result.create;
    case kUpdate: return result.update;
    case kRead: return result.read;
    default: return result.compact;
    }
}

// Runs `run` in a forked child and hands back its result with the child's peak resident set.
template <typename Run>
StoreResult inChild(Run &&run) {
    // The pipe carries the raw bytes of StoreResult from the child to the parent. StoreResult must
    // stay plain data, because only its bytes cross.
    int channel[2];
    require(::pipe(channel) == 0, "pipe");
    // Flushing before fork keeps the child from writing out a second copy of output still buffered
    // in the parent.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    require(child >= 0, "fork");
    if (child == 0) {
        ::close(channel[0]);
        const StoreResult result = run();
        const auto *bytes = reinterpret_cast<const char *>(&result);
        std::size_t done = 0;
        while (done < sizeof result) {
            const ssize_t wrote = ::write(channel[1], bytes + done, sizeof result - done);
            // _exit skips stdio flushing and atexit handlers in the child; exit code 3 marks a
            // failed write.
            if (wrote <= 0) ::_exit(3);
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    StoreResult result;
    auto *bytes = reinterpret_cast<char *>(&result);
    std::size_t done = 0;
    while (done < sizeof result) {
        const ssize_t got = ::read(channel[0], bytes + done, sizeof result - done);
        // The loop stops at end of file or on error; a short count is caught by the check below.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(channel[0]);
    int status = 0;
    struct rusage usage {};
    require(::wait4(child, &status, 0, &usage) == child, "wait4");
    // A signal, a non-zero exit or a short result ends the whole program with status 2.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || done != sizeof result) {
        std::fprintf(stderr, "peers: a store's run failed\n");
        std::exit(2);
    }
    // wait4 reports the child's own usage, so this is the peak of the process that ran the store;
    // on Linux, ru_maxrss is in KiB.
    result.peakKiB = usage.ru_maxrss;
    return result;
}

// The results of every round of one workload, per store.
struct Runs {
    // rounds[store][i] is the result of round i for that store.
    std::array<std::vector<StoreResult>, kStores> rounds;
    // The median of a phase's seconds over the rounds, per object of the phase.
    double nsPerObject(int store, int phase, const Workload &w) const {
        // Each result is copied because phaseOf takes a non-const reference. Sorting and taking
        // index size / 2 picks the middle of 3 rounds, or the larger of 2. Update is divided by
        // max(1, objects / 10): at 10,000 objects, a 0.002 s update gives 2,000 ns.
        std::vector<double> seconds;
        for (StoreResult result : rounds[store]) seconds.push_back(phaseOf(result, phase).seconds);
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds.empty() ? 0 : seconds[seconds.size() / 2];
        const double objects = phase == kUpdate ? std::max<double>(1, w.objects / 10) : w.objects;
        return median * 1e9 / objects;
    }
    // Byte counts, flushes and peak RSS come from the latest round, not from medians; rounds is at
    // least 1, so the vector is never empty.
    StoreResult last(int store) const { return rounds[store].back(); }
};

Runs runWorkload(const Workload &workload, const std::string &dir, int rounds) {
    Runs runs;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "peers: %u x %u B, round %d of %d\n", workload.objects, workload.valueBytes, round + 1,
                     rounds);
        // Stores run in this order in every round; the disk limit runs last because its shape
        // comes from this round's result for this library.
        const StoreResult stasis = inChild([&] { return runStasis(workload, dir); });
        if (stasis.mismatches != 0) std::fprintf(stderr, "peers: this library read %lu values wrong\n",
                                                 static_cast<unsigned long>(stasis.mismatches));
        runs.rounds[kStasis].push_back(stasis);
        runs.rounds[kSqlite].push_back(inChild([&] { return runSqlite(workload, dir); }));
        runs.rounds[kLmdb].push_back(inChild([&] { return runLmdb(workload, dir); }));
        // The limit copies this library's create bytes and flushes, its compacted size and its
        // compact flushes.
        const LimitShape shape{stasis.create.io.writeBytes, stasis.create.io.flushes, stasis.bytesAfterCompact,
                               stasis.compact.io.flushes};
        runs.rounds[kLimit].push_back(inChild([&] { return runLimit(workload, dir, shape); }));
        // A wrong read by SQLite or LMDB ends the run at once.
        for (int store = kSqlite; store < kLimit; ++store)
            if (runs.rounds[store].back().mismatches != 0) {
                std::fprintf(stderr, "peers: %s read values wrong\n", kStoreNames[store]);
                std::exit(2);
            }
        // A wrong read by this library ends the run only after all four stores have run in this
        // round.
        if (stasis.mismatches != 0) std::exit(2);
    }
    return runs;
}

// Rounds to the nearest whole number and puts a comma before every group of three digits from the
// right, so 1,234,567.6 gives "1,234,568".
std::string grouped(double value) {
    const auto whole = static_cast<unsigned long long>(value + 0.5);
    const std::string digits = std::to_string(whole);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Decimal megabytes to one place, so 1,500,000 bytes gives "1.5".
std::string megabytes(double bytes) { return fixed(bytes / 1e6, 1); }

struct Target {
    std::string what;
    double figure;
    double bound;
    bool atLeast;  // the figure must be at least the bound (else at most)
};

// Prints the per-phase table and the size table, then appends this workload's targets. The disk
// limit has no update or read phase, so those rows are skipped. The last column is the store's ns
// over this library's.
void printWorkload(const Workload &w, const Runs &runs, std::vector<std::pair<std::string, Target>> &targets) {
    std::printf("\n### %s objects x %s B\n\n", grouped(w.objects).c_str(), grouped(w.valueBytes).c_str());
    std::printf("| phase | store | ns per object | written B/object | read B/object | flushes | "
                "time / this library's |\n|---|---|---:|---:|---:|---:|---:|\n");
    for (int phase = 0; phase < kPhases; ++phase) {
        const double mine = runs.nsPerObject(kStasis, phase, w);
        for (int store = 0; store < kStores; ++store) {
            if (store == kLimit && (phase == kUpdate || phase == kRead)) continue;
            const StoreResult last = runs.last(store);
            // phaseOf needs a non-const reference, but the result is only read.
            const Phase &p = phaseOf(const_cast<StoreResult &>(last), phase);
            const double objects = phase == kUpdate ? std::max<double>(1, w.objects / 10) : w.objects;
            const double ns = runs.nsPerObject(store, phase, w);
            std::printf("| %s | %s | %s | %s | %s | %llu | %s |\n", kPhaseNames[phase], kStoreNames[store],
                        grouped(ns).c_str(), grouped(static_cast<double>(p.io.writeBytes) / objects).c_str(),
                        grouped(static_cast<double>(p.io.readBytes) / objects).c_str(),
                        static_cast<unsigned long long>(p.io.flushes),
                        store == kStasis ? "1" : fixed(ns / mine, 2).c_str());
        }
    }
    std::printf("\n| store | peak RSS (MB) | files after update (MB) | compacted (MB) |\n|---|---:|---:|---:|\n");
    for (int store = 0; store < kStores; ++store) {
        const StoreResult last = runs.last(store);
        std::printf("| %s | %s | %s | %s |\n", kStoreNames[store], megabytes(static_cast<double>(last.peakKiB) * 1024.0).c_str(),
                    megabytes(static_cast<double>(last.bytesBeforeCompact)).c_str(),
                    megabytes(static_cast<double>(last.bytesAfterCompact)).c_str());
    }

    // Store's ns over ours, so above 1 means this library is faster: SQLite at 3,000 ns against
    // our 1,000 gives 3.0, which meets the create bound of 2.
    const auto speedup = [&](int store, int phase) {
        return runs.nsPerObject(store, phase, w) / runs.nsPerObject(kStasis, phase, w);
    };
    const std::string name = grouped(w.objects) + " x " + grouped(w.valueBytes) + " B";
    const auto add = [&](Target target) { targets.emplace_back(name, std::move(target)); };
    add({"create: SQLite's time / ours", speedup(kSqlite, kCreate), 2, true});
    add({"create: LMDB's time / ours", speedup(kLmdb, kCreate), 1, true});
    // Inverted so that the figure is our time over the limit's, which must be at most 2.
    add({"create: ours / the disk limit's", 1 / speedup(kLimit, kCreate), 2, false});
    add({"update: SQLite's time / ours", speedup(kSqlite, kUpdate), 2, true});
    add({"update: LMDB's time / ours", speedup(kLmdb, kUpdate), 2, true});
    add({"read: SQLite's time / ours", speedup(kSqlite, kRead), 1, true});
    add({"read: LMDB's time / ours", speedup(kLmdb, kRead), 0.8, true});
    add({"compact: VACUUM INTO's time / ours", speedup(kSqlite, kCompact), 2, true});
    add({"compact: LMDB's compacting copy's time / ours", speedup(kLmdb, kCompact), 1, true});
    add({"compact: copy_file_range's time / ours", speedup(kLimit, kCompact), 0.7, true});
    // The larger of SQLite's and LMDB's peaks is the one compared against.
    const double peerPeak = static_cast<double>(std::max(runs.last(kSqlite).peakKiB, runs.last(kLmdb).peakKiB));
    add({"peak RSS: ours / the larger peer's", static_cast<double>(runs.last(kStasis).peakKiB) / peerPeak, 1, false});
    add({"peak RSS: ours / SQLite's", static_cast<double>(runs.last(kStasis).peakKiB) /
                                          static_cast<double>(runs.last(kSqlite).peakKiB),
         3, false});
    add({"compacted size: ours / VACUUM INTO's", static_cast<double>(runs.last(kStasis).bytesAfterCompact) /
                                                    static_cast<double>(runs.last(kSqlite).bytesAfterCompact),
         1.1, false});
}

// The separator row has five columns: the phase plus the four stores. The disk limit's update and
// read cells are left blank.
std::string summaryOf(const Workload &w, const Runs &runs) {
    std::string text = "ns per object at " + grouped(w.objects) + " x " + grouped(w.valueBytes) +
                       " B (update: per updated object; peak RSS in MB)\n\n| phase |";
    for (const char *name : kStoreNames) {
        text += ' ';
        text += name;
        text += " |";
    }
    text += "\n|---|---:|---:|---:|---:|\n";
    for (int phase = 0; phase < kPhases; ++phase) {
        text += "| ";
        text += kPhaseNames[phase];
        text += " |";
        for (int store = 0; store < kStores; ++store) {
            const bool none = store == kLimit && (phase == kUpdate || phase == kRead);
            text += ' ';
            if (!none) text += grouped(runs.nsPerObject(store, phase, w));
            text += " |";
        }
        text += "\n";
    }
    text += "| peak RSS |";
    for (int store = 0; store < kStores; ++store)
    {
        text += ' ';
        text += megabytes(static_cast<double>(runs.last(store).peakKiB) * 1024.0);
        text += " |";
    }
    text += '\n';
    return text;
}

// Takes the text after ": " on the first "model name" line of /proc/cpuinfo, up to the newline,
// and keeps "unknown processor" when no such line is found.
std::string machine() {
    struct utsname name {};
    ::uname(&name);
    std::string cpu = "unknown processor";
    if (std::FILE *info = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, info) != nullptr)
            if (std::strncmp(line, "model name", 10) == 0) {
                const char *colon = std::strchr(line, ':');
                if (colon != nullptr) cpu = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
                break;
            }
        std::fclose(info);
    }
    return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + name.sysname + " " +
           name.release;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    std::uint32_t objects = 0;
    // Defaults: three rounds and values of 100 bytes, in TMPDIR or else /tmp.
    int rounds = 3;
    const char *profile = nullptr;
    std::uint32_t valueBytes = 100;
    std::string parent = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so the max turns that into one round.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (arg == "--bytes" && i + 1 < argc) {
            valueBytes = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--objects" && i + 1 < argc) {
            objects = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: peers [--quick] [--rounds N] [--dir FOLDER] [--objects N [--bytes B]] [--profile PHASE]\n");
            return 1;
        }
    }
    // --quick forces one round even after --rounds.
    if (quick) rounds = 1;
    std::string dir = parent + "/stasis-peers-XXXXXX";
    // mkdtemp replaces the XXXXXX of `dir` in place, so the string holds the new folder's name
    // afterwards.
    require(::mkdtemp(dir.data()) != nullptr, "mkdtemp in " + parent);

    std::vector<Workload> workloads = {{10'000, 100}};
    if (!quick) workloads = {{10'000, 100}, {100'000, 100}, {1'000'000, 100}, {20'000, 4096}};
    // --objects replaces both the quick and the full lists; --bytes has no effect without it.
    if (objects != 0) workloads = {{objects, valueBytes}};

    // Runs in this process with no fork, so no peak RSS is taken. Here update divides by n / 10 in
    // floating point, not the integer division that nsPerObject uses.
    if (profile != nullptr) {
        profileStasisPhase(profile);
        for (const Workload &workload : workloads) {
            const StoreResult r = runStasis(workload, dir);
            const double n = workload.objects;
            std::printf("%u x %u B: create %.0f, update %.0f, read %.0f, compact %.0f ns per object%s\n",
                        workload.objects, workload.valueBytes, r.create.seconds * 1e9 / n,
                        r.update.seconds * 1e9 / std::max(1.0, n / 10), r.read.seconds * 1e9 / n,
                        r.compact.seconds * 1e9 / n, r.mismatches != 0 ? " (values read wrong)" : "");
        }
        ::rmdir(dir.c_str());
        return 0;
    }
    std::printf("Machine: %s. Files in %s. Each phase's time is the median of %d round%s.\n", machine().c_str(),
                parent.c_str(), rounds, rounds == 1 ? "" : "s");
    std::printf("Phases: create = store every object and commit; update = a random tenth, commit, close (per "
                "updated object); read = open afresh and read every object; compact = into a new file (compress; "
                "VACUUM INTO; mdb_env_copy2 with MDB_CP_COMPACT; copy_file_range of the live bytes). Written and "
                "read: bytes through write and read calls (/proc/self/io wchar and rchar; LMDB reads through its "
                "map and shows none). Flushes: fsync, fdatasync and synchronous msync calls. Peak RSS: of the "
                "forked child that ran the store. Last column: the store's time over this library's (above 1: "
                "this library is faster).\n");
    std::vector<std::pair<std::string, Target>> targets;
    std::vector<double> createNs;
    std::string summary;
    for (const Workload &workload : workloads) {
        const Runs runs = runWorkload(workload, dir, rounds);
        printWorkload(workload, runs, targets);
        // Only 100-byte workloads feed the summary and createNs; the summary is overwritten each
        // time, so the last such workload in the list is the one kept.
        if (workload.valueBytes != 100) continue;
        createNs.push_back(runs.nsPerObject(kStasis, kCreate, workload));
        summary = summaryOf(workload, runs);
    }
    // The largest workload of 100-byte values in brief, for the README.
    std::printf("\n### Summary\n\n%s", summary.c_str());
    std::printf("\n### Targets\n\n| workload | target | figure | bound | met |\n|---|---|---:|---:|---|\n");
    for (const auto &[workload, target] : targets) {
        // An atLeast target is met at or above its bound; any other target is met at or below it.
        const bool met = target.atLeast ? target.figure >= target.bound : target.figure <= target.bound;
        std::printf("| %s | %s | %s | %s %s | %s |\n", workload.c_str(), target.what.c_str(),
                    fixed(target.figure, 2).c_str(), target.atLeast ? ">=" : "<=", fixed(target.bound, 2).c_str(),
                    met ? "yes" : "**no**");
    }
    // A ratio of 1,200 ns at the largest workload against 1,000 ns at the smallest prints 1.20.
    if (createNs.size() > 1)
        std::printf("\nCreate cost per object, largest against smallest workload of 100 B: %sx (flat is 1).\n",
                    fixed(createNs.back() / createNs.front(), 2).c_str());
    ::rmdir(dir.c_str());
    return 0;
}
