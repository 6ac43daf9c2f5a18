// Where the store library finds the shipped library, libstasis32v45.so, when the process has not
// loaded it yet. The first place that exists is loaded (refhost/imports.h: opened at run time,
// every entry found by name, as the host VM loads it):
//   $STASIS_LIBRARY, when set (then nowhere else);
//   <folder of libstasis32v45_store.so>/libstasis32v45.so        an installed tree: both in lib/;
//   <folder of libstasis32v45_store.so>/../lib/libstasis32v45.so
//   the library of the build the store library comes from;
//   libstasis32v45.so through the dynamic loader's search (LD_LIBRARY_PATH, the system's folders).
#pragma once

#include <string>
#include <vector>

namespace stasis {

// The places above, in their order, for a store library in `storeFolder`.
std::vector<std::string> libraryCandidates(const std::string &storeFolder);

}  // namespace stasis
