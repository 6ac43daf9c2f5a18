// The fault injector for Fsbuf cases linked with the library's objects: it fails or shortens the
// system calls an operation makes, and records them so that a case can count them.
#pragma once

#include "fault_injection.h"
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {

using stasis::test::FaultInjector;
using stasis::test::FileCall;

}  // namespace stasis::fsbuf::test
