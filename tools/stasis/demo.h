// `stasis demo [DIR]`: a narrated session of a host embedding the library through stasis::Store,
// for someone who has never seen it. Leaves the database files and a map of each in DIR.
#pragma once

#include <iosfwd>
#include <string>

namespace stasis::tool {

// 0 when every step did what it says, 1 otherwise.
int runDemo(const std::string &dir, std::ostream &out);

}  // namespace stasis::tool
