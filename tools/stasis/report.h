// What `stasis inspect` and `stasis check` print about a walked file: a report for people, the
// same facts as JSON for scripts, and the list of problems.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

#include "walker.h"

namespace stasis::tool {

// The facts of `inspect` as one JSON object (stable field names; see README).
nlohmann::json inspectJson(const FileModel &model);
// A summary: the head, the root and data tables and the held tables in one line (`everyTable`:
// one line for each), records, bytes, the pool, notes.
void printInspect(std::ostream &out, const FileModel &model, const std::string &path, bool everyTable = false);
// Each problem with its file offset and each note; the closing line says how many problems, or
// what was checked when there are none.
void printCheck(std::ostream &out, const FileModel &model, const std::string &path);

}  // namespace stasis::tool
