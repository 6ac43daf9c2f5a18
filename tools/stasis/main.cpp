// stasis: see, check and maintain databases of stasis32v45, and a narrated demo of a host.
//
//   stasis demo [DIR]              a host's session, narrated; leaves its files and maps in DIR
//   stasis inspect FILE [--json]   what the file holds
//   stasis check FILE              every problem with its file offset; exit 1 if there is any
//   stasis compact IN OUT          the library's compress, offline, checked afterwards
//   stasis map FILE -o FILE.svg    a picture of the file
//
// Exit codes: 0 fine, 1 problems found or the operation refused, 2 the file cannot be read as a
// database (missing, another format) or the shipped library cannot be loaded (shipped_library.h).

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "compact.h"
#include "refhost/store.h"
#include "demo.h"
#include "file_view.h"
#include "report.h"
#include "shipped_library.h"
#include "svg_map.h"
#include "walker.h"

namespace {

using namespace stasis::tool;

// Maps and walks `path`; prints why not and answers false when it is no database at all.
bool load(const std::string &path, MappedFile &file, FileModel &model) {
    if (!file.open(path)) {
        std::cerr << "stasis: " << file.error() << "\n";
        return false;
    }
    model = walkFile(file.bytes());
    if (!model.isDatabase) {
        std::cerr << "stasis: " << path << ": " << model.problems.front().what << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"stasis: see, check and maintain stasis32v45 database files"};
    app.require_subcommand(1);

    std::string demoDir = "stasis-demo";
    auto *demo = app.add_subcommand("demo", "run a narrated session of a host; leave its files and maps in DIR");
    demo->add_option("DIR", demoDir, "folder for the demo's files (created; default ./stasis-demo)");

    std::string file;
    bool json = false;
    auto *inspect = app.add_subcommand("inspect", "show the file head, tables, records, bytes and the pool");
    inspect->add_option("FILE", file, "database file")->required();
    inspect->add_flag("--json", json, "print the same facts as JSON");

    auto *check = app.add_subcommand("check", "verify every record; print each problem with its offset");
    check->add_option("FILE", file, "database file")->required();

    std::string in, out;
    auto *compact = app.add_subcommand("compact", "write a compacted copy of IN into OUT and check it");
    compact->add_option("IN", in, "database file to compact")->required();
    compact->add_option("OUT", out, "the compacted copy (replaced if it exists)")->required();

    std::string svg;
    auto *map = app.add_subcommand("map", "draw the file as an SVG picture");
    map->add_option("FILE", file, "database file")->required();
    map->add_option("-o,--output", svg, "SVG file to write (default FILE.svg)");

    CLI11_PARSE(app, argc, argv);

    // Every command runs on the shipped binary, loaded here once, as a host loads it.
    if (const std::string error = loadShippedLibrary(); !error.empty()) {
        std::cerr << "stasis: " << error << "\n";
        return 2;
    }

    if (*demo) return runDemo(demoDir, std::cout);
    if (*compact) {
        CompactOptions options;
        options.progress = isatty(STDERR_FILENO) != 0;
        refhost::Library library;
        return compactFile(library, in, out, options, std::cout, std::cerr);
    }
    MappedFile mapped;
    FileModel model;
    if (!load(file, mapped, model)) return 2;
    if (*inspect) {
        if (json) std::cout << inspectJson(model).dump(2) << "\n";
        else printInspect(std::cout, model, file);
        return 0;
    }
    if (*check) {
        printCheck(std::cout, model, file);
        return model.problems.empty() ? 0 : 1;
    }
    if (*map) {
        if (svg.empty()) svg = file + ".svg";
        std::ofstream output(svg);
        output << renderMap(model, file);
        if (!output) {
            std::cerr << "stasis: cannot write " << svg << "\n";
            return 1;
        }
        std::cout << "wrote " << svg << "\n";
        return 0;
    }
    return 0;
}
