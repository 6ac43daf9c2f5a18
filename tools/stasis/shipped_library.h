// The library the tool drives: the shipped shared object, loaded when the tool starts and every
// entry found by name, as the host VM loads it (refhost/imports.h). The tool links none of the
// library's code, so what it shows and checks is what the shipped binary does.
//
// Where the library is looked for (the first that exists is loaded):
//   $STASIS_LIBRARY, when set (then nowhere else);
//   <program folder>/../lib/libstasis32v45.so   an installed tree, bin/ beside lib/;
//   <program folder>/libstasis32v45.so          copied beside the program;
//   the library of the build the program comes from;
//   libstasis32v45.so through the dynamic loader's search (LD_LIBRARY_PATH, the system's folders).
#pragma once

#include <string>
#include <vector>

namespace stasis::tool {

// The places above, in their order, for a program in `programFolder`.
std::vector<std::string> libraryCandidates(const std::string &programFolder);

// Loads the library. Answers "" when it is loaded; otherwise one line that names the path tried
// and why it did not load.
std::string loadShippedLibrary();

}  // namespace stasis::tool
