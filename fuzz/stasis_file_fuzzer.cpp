// The stasis tool's reading of damaged files: the input is a whole database file. The walker
// (inspect, check, compact's first look), the reports and the map must handle any bytes without
// reading outside them (AddressSanitizer stops the run otherwise) and must agree with themselves:
//
//  - every problem lies inside the file (or at offset 0 for a file that is no database);
//  - the extents cover the file exactly once, in order;
//  - live bytes never exceed the file;
//  - a file that is no database has exactly one problem and no tables.
//
// Seeds (fuzz/corpus/stasis_file): small databases made through stasis::Store, before and after
// a compaction, and a pool file.
#include <cstdint>
#include <sstream>
#include <span>

#include "fuzz_support.h"
#include "report.h"
#include "svg_map.h"
#include "walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace stasis::tool;
    const FileBytes bytes(std::span(data, size));
    const FileModel m = walkFile(bytes);
    if (!m.isDatabase && (m.problems.size() != 1 || !m.tables.empty())) fuzz::fail("a non-database walked further");
    for (const Problem &p : m.problems)
        if (p.offset > size) fuzz::fail("a problem outside the file");
    std::uint64_t end = 0;
    for (const Extent &e : m.extents) {
        if (e.pos != end || e.length == 0) fuzz::fail("extents that do not tile the file");
        end = e.pos + e.length;
    }
    if (m.isDatabase && end != size) fuzz::fail("extents that do not reach the end of the file");
    if (m.liveBytes() > m.fileSize) fuzz::fail("more live bytes than the file has");
    std::ostringstream out;
    printInspect(out, m, "fuzz");
    printCheck(out, m, "fuzz");
    out << inspectJson(m).dump();
    // The map costs the same for every input (a fixed raster): drawn for one input in sixteen.
    if (size % 16 == 0) out << renderMap(m, "fuzz");
    return 0;
}
