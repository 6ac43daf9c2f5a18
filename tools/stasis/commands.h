// The commands that read a file, as the command line runs them: each opens its input read-only,
// prints to `out` and `err`, and answers the tool's exit code (0 fine, 1 problems found or
// refused, 2 the file cannot be read as a database).
#pragma once

#include <iosfwd>
#include <string>

namespace stasis::tool {

// `stasis inspect FILE [--json] [--tables]`: a summary, or every table with `everyTable`.
int inspectCommand(const std::string &path, bool json, bool everyTable, std::ostream &out, std::ostream &err);
// `stasis check FILE`: every problem with its offset, and the notes; 1 when there is a problem.
int checkCommand(const std::string &path, std::ostream &out, std::ostream &err);
// `stasis map FILE [-o SVG]`: the picture into `svg` (FILE.svg when empty).
int mapCommand(const std::string &path, std::string svg, std::ostream &out, std::ostream &err);

}  // namespace stasis::tool
