#include "crash_database.h"

#include <cstdio>
#include <fstream>

#include "host/module_state.h"
#include "refhost/file_convention.h"
#include "stasis32v45.h"

namespace stasis::test::crash {

namespace {

// Enough for the tables of one open of a few thousand stobs, with room to spare; small, since
// every open maps (and under AddressSanitizer poisons) a heap of its own.
constexpr std::size_t kHostHeapBytes = std::size_t{8} << 20;

}  // namespace

bool changesIn(std::int32_t fi, int cycle) { return cycle == 0 || (fi + cycle) % 3 == 0; }

HostWord valueFor(std::int32_t fi, int cycle) {
    // Four sizes of frozen integer; the one an entry gets moves with the cycle.
    switch ((fi * 7 + cycle) % 4) {
        case 0: return refhost::tagged(cycle);                                    // small
        case 1: return refhost::tagged(-(cycle + 1));                             // small, negative
        case 2: return refhost::tagged(1000000 + cycle * 1000 + fi % 1000);      // middle
        default: return refhost::tagged(0x10000000 + cycle * 4096 + fi % 4096);  // large
    }
}

HostWord committedAfter(std::int32_t fi, int cycle) {
    for (int c = cycle; c > 0; --c)
        if (changesIn(fi, c)) return valueFor(fi, c);
    return valueFor(fi, 0);
}

OpenDatabase::OpenDatabase(const std::string &path, const Shape &shape)
    : shape_(shape), host_(kHostHeapBytes), file_(path) {
    stasis::host::resetModuleState();
    host_.bind();
    refhost::installStandardSizeClasses();
    db_ = std::make_unique<refhost::Database>(host_, file_.handle(), shape.mode, kPageSize, shape.stride,
                                              kFsbufCapacity);
    db_->reserve(shape.stobs);
}

OpenDatabase::~OpenDatabase() {
    db_.reset();
    stasis::host::resetModuleState();
}

std::int32_t OpenDatabase::create() {
    if (const std::int32_t s = db_->create(); s != 0) return s;
    return runCycle(0);
}

std::int32_t OpenDatabase::runCycle(int cycle) {
    for (std::int32_t fi = 1; fi <= shape_.stobs; ++fi)
        if (changesIn(fi, cycle))
            if (const std::int32_t s = db_->store(fi, valueFor(fi, cycle)); s != 0) return s;
    return db_->commit();
}

Reading classify(refhost::Database &db, const std::vector<HostWord> &committed, std::int32_t stobs, int cycle) {
    Reading reading;
    for (std::int32_t fi = 1; fi <= stobs; ++fi) {
        const HostWord v = db.value(fi);
        const bool changed = cycle >= 0 && changesIn(fi, cycle);
        if (changed && v == valueFor(fi, cycle))
            ++reading.after;
        else if (v == committed[static_cast<std::size_t>(fi)])
            reading.before += changed ? 1 : 0;
        else
            ++reading.damaged;
    }
    return reading;
}

std::vector<std::uint8_t> readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeWholeFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint8_t saveStateOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(STASIS_SAVE_STATE_OFFSET);
    const int c = in.get();
    return c < 0 ? 0 : static_cast<std::uint8_t>(c);
}

}  // namespace stasis::test::crash
