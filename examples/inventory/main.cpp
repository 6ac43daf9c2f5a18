// inventory: the small application a new user of stasis32v45 writes first. N items (20,000
// unless the first argument says otherwise), each with a name (bytes), a count (an integer) and
// an image (a blob of 1-4 KiB), kept in one database file:
//
//   create the file, store every item, commit;
//   update a fifth of the counts, commit;
//   read every item back;
//   compress into a new file, reopen that, and read every item again.
//
// Every value read is compared with what the program stored. It prints one line of summary and
// the process's peak resident set, and exits 1 on any mismatch or error (with the reason).
//
//   inventory [ITEMS] [FILE]      FILE defaults to inventory.db; the compressed copy is FILE.packed
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stasis32v45/store.h"

namespace {

// Each item takes three entries of the store: its name, its count and its image.
constexpr stasis::Store::Key kEntriesPerItem = 3;

stasis::Store::Key nameKey(std::uint32_t item) { return item * kEntriesPerItem + 1; }
stasis::Store::Key countKey(std::uint32_t item) { return item * kEntriesPerItem + 2; }
stasis::Store::Key imageKey(std::uint32_t item) { return item * kEntriesPerItem + 3; }

std::string nameOf(std::uint32_t item) { return "item-" + std::to_string(item); }

std::int64_t firstCount(std::uint32_t item) { return (item * 37) % 1000; }
std::int64_t updatedCount(std::uint32_t item) { return firstCount(item) + 1000 + item; }
bool isUpdated(std::uint32_t item) { return item % 5 == 0; }

// 1-4 KiB of bytes that depend on the item, so that a value read from the wrong place shows.
std::vector<std::uint8_t> imageOf(std::uint32_t item) {
    std::vector<std::uint8_t> image(1024 + (item * 131) % 3072);
    std::uint32_t x = item * 2654435761u + 1;
    for (std::uint8_t &byte : image) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

bool failed(const stasis::Status &status, const char *doing) {
    if (status) return false;
    std::fprintf(stderr, "inventory: %s: %s\n", doing, status.message().c_str());
    return true;
}

// Every item as the program stored it; answers the number of mismatches (and says which).
std::uint32_t verify(stasis::Store &store, std::uint32_t items, const char *where) {
    std::uint32_t mismatches = 0;
    auto expect = [&](stasis::Store::Key key, const stasis::Value &wanted) {
        stasis::Result<stasis::Value> got = store.get(key);
        if (got && got.value() == wanted) return;
        if (mismatches++ < 5)
            std::fprintf(stderr, "inventory: %s: entry %u is %s, expected %s\n", where, key,
                         got ? got.value().describe().c_str() : got.status().message().c_str(),
                         wanted.describe().c_str());
    };
    for (std::uint32_t item = 0; item < items; ++item) {
        expect(nameKey(item), stasis::Value::bytes(nameOf(item)));
        expect(countKey(item), stasis::Value::integer(isUpdated(item) ? updatedCount(item) : firstCount(item)));
        expect(imageKey(item), stasis::Value::blob(imageOf(item)));
    }
    return mismatches;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char **argv) {
    const long asked = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    const std::string path = argc > 2 ? argv[2] : "inventory.db";
    const std::string packedPath = path + ".packed";
    if (asked <= 0 || static_cast<unsigned long>(asked) * kEntriesPerItem > stasis::Store::kMaxEntries) {
        std::fprintf(stderr, "inventory: ITEMS must be 1..%u\n", stasis::Store::kMaxEntries / kEntriesPerItem);
        return 2;
    }
    const auto items = static_cast<std::uint32_t>(asked);
    const auto started = std::chrono::steady_clock::now();

    stasis::Library library;
    if (failed(library.status(), "loading the library")) return 1;

    auto created = stasis::Store::create(library, path, /*overwrite=*/true);
    if (failed(created.status(), "creating the database")) return 1;
    stasis::Store store = std::move(created).value();

    for (std::uint32_t item = 0; item < items; ++item) {
        if (failed(store.put(nameKey(item), stasis::Value::bytes(nameOf(item))), "storing a name") ||
            failed(store.put(countKey(item), stasis::Value::integer(firstCount(item))), "storing a count") ||
            failed(store.put(imageKey(item), stasis::Value::blob(imageOf(item))), "storing an image"))
            return 1;
    }
    if (failed(store.commit(), "committing the items")) return 1;

    for (std::uint32_t item = 0; item < items; ++item)
        if (isUpdated(item) &&
            failed(store.put(countKey(item), stasis::Value::integer(updatedCount(item))), "updating a count"))
            return 1;
    if (failed(store.commit(), "committing the updates")) return 1;

    std::uint32_t mismatches = verify(store, items, path.c_str());

    stasis::CompressReport report;
    auto compressed = store.compressTo(packedPath, &report, /*overwrite=*/true);
    if (failed(compressed.status(), "compressing")) return 1;
    stasis::Store packed = std::move(compressed).value();
    if (failed(packed.close(), "closing the compressed copy")) return 1;
    if (failed(packed.reopen(), "reopening the compressed copy")) return 1;
    mismatches += verify(packed, items, packedPath.c_str());
    if (failed(packed.close(), "closing the compressed copy") || failed(store.close(), "closing the database"))
        return 1;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("inventory: %u items, %u mismatches; %s %llu bytes, compressed to %llu bytes; %.2f s; "
                "peak RSS %ld KiB; library %s\n",
                items, mismatches, path.c_str(), static_cast<unsigned long long>(report.bytesBefore),
                static_cast<unsigned long long>(report.bytesAfter), seconds, peakResidentKiB(),
                library.libraryFile().c_str());
    return mismatches == 0 ? 0 : 1;
}
