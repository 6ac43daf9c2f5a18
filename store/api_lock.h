// The one lock of the embedding API. The library's binding and size classes and the reference
// host's current host are process-wide, and every Store drives them, so no two calls of the API
// may run at once: each public call of Library and Store holds this lock for its whole length,
// whichever thread makes it. Recursive, so that a call that ends a Store (a move assignment, a
// destructor reached inside another call) takes it again safely.
#pragma once

#include <mutex>

namespace stasis {

[[nodiscard]] std::unique_lock<std::recursive_mutex> lockApi();

}  // namespace stasis
