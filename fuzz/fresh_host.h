// A reference host made anew, bound to the library, with the standard size classes. Fuzzers whose
// inputs fill the host's heap (it never shrinks) start over with one when it runs full.
#pragma once

#include <cstddef>
#include <memory>

#include "refhost/file_convention.h"
#include "refhost/ref_host.h"

namespace fuzz {

inline void renewHost(std::unique_ptr<refhost::RefHost> &host, std::size_t heapBytes) {
    host.reset();
    host = std::make_unique<refhost::RefHost>(heapBytes);
    host->bind();
    refhost::installStandardSizeClasses();
}

}  // namespace fuzz
