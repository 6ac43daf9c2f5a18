// stasis: see, check and maintain databases of stasis32v45, and a narrated demo of a host.
//
//   stasis demo [DIR]                        a host's session, narrated; leaves its files and maps in DIR
//   stasis inspect FILE [--json] [--tables]  what the file holds
//   stasis check FILE                        every problem with its file offset; exit 1 if there is any
//   stasis compact IN OUT                    the library's compress, offline, checked, then renamed over OUT
//   stasis map FILE -o FILE.svg              a picture of the file
//   stasis dump FILE [--blobs-to DIR]        every entry as a JSON line (dump_format.h)
//   stasis load FILE [--force] < DUMP        a new database from dump's lines, renamed into place
//   stasis --version                         the tool's version and the loaded library's
//
// Exit codes (kExitCodes below, printed by --help): 0 fine, 1 problems found or the operation
// refused, 2 a usage error, a file that cannot be read as a database (missing, another format) or
// a library that cannot be loaded (store/shipped_library.h). Every input is opened read-only.

#include <unistd.h>

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "compact.h"
#include "demo.h"
#include "dump.h"
#include "refhost/imports.h"
#include "stasis32v45/store.h"
#include "store_internals.h"
#include "stasis32v45/version.h"

namespace {

using namespace stasis::tool;

constexpr const char *kExitCodes =
    "Exit codes:\n"
    "  0  fine (check: no problem; notes such as an uncommitted tail are no damage)\n"
    "  1  problems found (check), or the operation refused or failed; nothing was changed\n"
    "  2  a usage error; a file that cannot be read as a database (missing, unreadable, another\n"
    "     format); or the library cannot be loaded";

// The tool's version and the version the loaded library's binary carries.
int printVersion() {
    std::cout << "stasis " << STASIS32V45_VERSION << "\n";
    if (const std::string error = stasis::loadShippedLibrary(); !error.empty()) {
        std::cerr << "stasis: " << error << "\n";
        return 2;
    }
    const std::string version = refhost::libraryVersion();
    std::cout << "library " << (version.empty() ? std::string("(no version stamp)") : version) << " from "
              << refhost::loadedLibraryFile() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"stasis: see, check and maintain stasis32v45 database files"};
    app.footer(kExitCodes);
    bool version = false;
    app.add_flag("--version", version, "print the tool's version and the loaded library's, then exit");

    std::string demoDir = "stasis-demo";
    auto *demo = app.add_subcommand("demo", "run a narrated session of a host; leave its files and maps in DIR");
    demo->add_option("DIR", demoDir, "folder for the demo's files (created; default ./stasis-demo)");

    std::string file;
    bool json = false, everyTable = false;
    auto *inspect = app.add_subcommand("inspect", "summarise the file head, tables, records, bytes and the pool");
    inspect->add_option("FILE", file, "database file (opened read-only)")->required();
    inspect->add_flag("--json", json, "print the same facts as JSON (every table)");
    inspect->add_flag("--tables", everyTable, "list every table, one line each, instead of a summary");

    auto *check = app.add_subcommand("check", "verify every record; print each problem with its offset");
    check->add_option("FILE", file, "database file (opened read-only)")->required();

    std::string in, out;
    auto *compact = app.add_subcommand("compact", "write a compacted copy of IN into OUT.tmp, check it, rename it to OUT");
    compact->add_option("IN", in, "database file to compact (opened read-only)")->required();
    compact->add_option("OUT", out, "the compacted copy (replaced only once the copy checks out)")->required();

    std::string blobsTo;
    auto *dump = app.add_subcommand("dump", "write every entry of FILE as a JSON line to stdout (key, kind, value)");
    dump->add_option("FILE", file, "database file")->required();
    dump->add_option("--blobs-to", blobsTo, "write each blob into DIR/KEY.blob and name that file in its line");

    bool force = false;
    auto *load = app.add_subcommand("load", "build a new database FILE from dump's lines on stdin (via FILE.tmp)");
    load->add_option("FILE", file, "database file to create")->required();
    load->add_flag("--force", force, "replace FILE when it exists");

    std::string svg;
    auto *map = app.add_subcommand("map", "draw the file as an SVG picture");
    map->add_option("FILE", file, "database file (opened read-only)")->required();
    map->add_option("-o,--output", svg, "SVG file to write (default FILE.svg)");

    // Usage errors are one line and exit code 2, whatever CLI11's own code for them.
    try {
        // A mistyped command is named as such (CLI11 would call it an argument not expected).
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.starts_with("-")) continue;
            const auto commands = app.get_subcommands([&word](const CLI::App *c) { return c->get_name() == word; });
            if (commands.empty())
                throw CLI::ParseError("unknown command \"" + word + "\" (demo, inspect, check, compact, map, dump or load)",
                                      CLI::ExitCodes::ExtrasError);
            break;
        }
        app.parse(argc, argv);
        if (version) return printVersion();
        if (app.get_subcommands().size() != 1) throw CLI::RequiredError("a command (demo, inspect, check, compact, map, dump or load)");
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "stasis: " << e.what() << "; run `stasis --help`\n";
        return 2;
    }

    // Every command runs on the shipped binary, loaded here once, as a host loads it.
    if (const std::string error = stasis::loadShippedLibrary(); !error.empty()) {
        std::cerr << "stasis: " << error << "\n";
        return 2;
    }

    if (*demo) return runDemo(demoDir, std::cout);
    if (*compact) {
        CompactOptions options;
        options.progress = isatty(STDERR_FILENO) != 0;
        stasis::Library library;
        return compactFile(library, in, out, options, std::cout, std::cerr);
    }
    if (*dump) {
        stasis::Library library;
        return dumpDatabase(library, file, DumpOptions{blobsTo}, std::cout, std::cerr);
    }
    if (*load) {
        stasis::Library library;
        return loadDatabase(library, file, force, std::cin, std::cerr);
    }
    if (*inspect) return inspectCommand(file, json, everyTable, std::cout, std::cerr);
    if (*check) return checkCommand(file, std::cout, std::cerr);
    return mapCommand(file, svg, std::cout, std::cerr);
}
