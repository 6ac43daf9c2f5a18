// A freshly loaded library bound to a fresh reference host, for each test.
#pragma once

#include <gtest/gtest.h>

#include "refhost/ref_host.h"

namespace stasis::test {

class BoundHost : public ::testing::Test {
protected:
    BoundHost();
    ~BoundHost() override;

    refhost::RefHost host;
};

}  // namespace stasis::test
