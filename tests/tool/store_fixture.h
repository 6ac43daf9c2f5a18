// What every suite of the embedding API starts from: a Status as a test result, the shipped
// library as it was at load, and a fixture with a temporary folder and a Library whose heap grows
// to at most `heapBytes`.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "library_under_test.h"
#include "stasis32v45/store.h"
#include "temp_dir.h"

namespace stasis::test {

// A status as a test result, with its message on failure.
inline ::testing::AssertionResult ok(const Status &s) {
    if (s) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s.message();
}

// The library as it was at load, before the Library binds it (a base is built before the members).
struct FreshLibrary {
    FreshLibrary() { freshLibrary(); }
    ~FreshLibrary() { releaseLibrary(); }
    FreshLibrary(const FreshLibrary &) = delete;
    FreshLibrary &operator=(const FreshLibrary &) = delete;
};

template <std::size_t heapBytes = (std::size_t{128} << 20)>
class StoreFixture : public ::testing::Test, private FreshLibrary {
protected:
    // A new, empty store in the temporary folder.
    Store make(const std::string &name) {
        auto created = Store::create(library, temp.file(name));
        EXPECT_TRUE(created) << created.status().message();
        return std::move(created).value();
    }

    TempDir temp;
    Library library{heapBytes};
};

}  // namespace stasis::test
