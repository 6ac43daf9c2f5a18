/*
 * Runs the read-only commands. Each one maps the file and walks it into a model through load, then
 * hands the model to the report or map code and turns the result into the exit code. load is the
 * shared first step: it answers 2 when the file cannot be mapped or is no database. check answers
 * 1 when the walk found any problem. map renders the SVG to a string and writes it through
 * writeFile.
 */
#include "commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "file_view.h"
#include "report.h"
#include "svg_map.h"
#include "walker.h"
#include "wording.h"

namespace stasis::tool {

namespace {

// Maps and walks `path`; prints why not and answers false when it is no database at all.
bool load(const std::string &path, MappedFile &file, FileModel &model, std::ostream &err) {
    // The file and model belong to the caller, so both stay usable by the command after this
    // returns.
    if (!file.open(path)) {
        err << "stasis: " << file.error() << "\n";
        return false;
    }
    model = walkFile(file.bytes());
    if (!model.isDatabase) {
        // Only the first problem is printed, as the reason the file is not a database.
        err << "stasis: " << path << ": " << model.problems.front().what << "\n";
        return false;
    }
    return true;
}

// Writes `text` into a new (or emptied) file; "" when done, otherwise the reason.
std::string writeFile(const std::string &path, const std::string &text) {
    // O_TRUNC empties a file that already exists, so an old map is replaced whole; 0666 is reduced
    // by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot write " + openFailure(path, errno, true);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done until all of text is out;
    // a result of 0 or less ends it with the error.
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(fd);
            return "cannot write " + openFailure(path, error);
        }
        done += static_cast<std::size_t>(put);
    }
    // close can report a write that failed, so its result counts too.
    if (::close(fd) != 0) return "cannot write " + openFailure(path, errno);
    return {};
}

}  // namespace

int inspectCommand(const std::string &path, bool json, bool everyTable, std::ostream &out, std::ostream &err) {
    MappedFile mapped;
    FileModel model;
    if (!load(path, mapped, model, err)) return 2;
    if (json) out << inspectJson(model).dump(2) << "\n";
    else printInspect(out, model, path, everyTable);
    return 0;
}

int checkCommand(const std::string &path, std::ostream &out, std::ostream &err) {
    MappedFile mapped;
    FileModel model;
    if (!load(path, mapped, model, err)) return 2;
    printCheck(out, model, path);
    // The report is printed either way; the exit code tells whether it held any problem.
    return model.problems.empty() ? 0 : 1;
}

int mapCommand(const std::string &path, std::string svg, std::ostream &out, std::ostream &err) {
    MappedFile mapped;
    FileModel model;
    if (!load(path, mapped, model, err)) return 2;
    // Example: data/app.db with no -o writes data/app.db.svg.
    if (svg.empty()) svg = path + ".svg";
    if (const std::string why = writeFile(svg, renderMap(model, path)); !why.empty()) {
        err << "stasis: " << why << "\n";
        return 1;
    }
    out << "wrote " << svg << "\n";
    return 0;
}

}  // namespace stasis::tool
