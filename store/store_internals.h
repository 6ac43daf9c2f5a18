// In-tree access behind the embedding API: the reference host a Library binds and the reference
// Database a Store holds, for code of this project that goes further than the API (the tool's
// demo and compaction, the suites that check records, pools and flags). Not installed: a program
// of the installed package sees only stasis32v45/store.h.
#pragma once

#include <string>

#include "refhost/database.h"
#include "refhost/ref_host.h"
#include "stasis32v45/store.h"

namespace stasis {

struct Internals {
    static Library::Impl *impl(Library &library) { return library.impl_.get(); }
    static Store::Impl *impl(Store &store) { return store.impl_.get(); }
    // The reference host the library is bound to.
    STASIS_STORE_API static refhost::RefHost &host(Library &library);
    // The reference database of an open store.
    STASIS_STORE_API static refhost::Database &database(Store &store);
};

// Loads the shipped library when the process has not loaded it yet, searching where
// shipped_library.h says. Answers "" when it is loaded; otherwise one line that names the path
// tried and why it did not load.
STASIS_STORE_API std::string loadShippedLibrary();

}  // namespace stasis
