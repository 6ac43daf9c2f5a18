/*
 * Gives each API call the single process-wide recursive lock, held until the returned lock is
 * destroyed.
 */
#include "api_lock.h"

namespace stasis {

std::unique_lock<std::recursive_mutex> lockApi() {
    // A function-local static: built once on the first call, then shared by every later call.
    static std::recursive_mutex api;
    return std::unique_lock(api);
}

}  // namespace stasis
