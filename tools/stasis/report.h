// What `stasis inspect` and `stasis check` print about a walked file: a report for people, the
// same facts as JSON for scripts, and the list of problems.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

#include "walker.h"

namespace stasis::tool {

// The facts of `inspect` as one JSON object (stable field names; see README).
nlohmann::json inspectJson(const FileModel &model);
void printInspect(std::ostream &out, const FileModel &model, const std::string &path);
// Each problem with its file offset; the closing line says how many.
void printCheck(std::ostream &out, const FileModel &model, const std::string &path);

}  // namespace stasis::tool
