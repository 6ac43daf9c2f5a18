// Suites that need nothing but the exported entries drive the shipped binary: libstasis32v45.so
// or stasis32v45.dll, loaded at run time with every entry found by name, as the host VM does
// (refhost/imports.h). The whole suite stops at start when the binary cannot be loaded or lacks
// an entry, and each case loads it afresh, so that no case sees another's module state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library_under_test.h"
#include "refhost/imports.h"

namespace stasis::test {
namespace {

std::string libraryUnderTest() {
#if defined(STASIS_BUILT_LIBRARY)
    if (std::getenv("STASIS_LIBRARY") == nullptr) return STASIS_BUILT_LIBRARY;
#endif
    return refhost::defaultLibraryPath();
}

void loadOrStop() {
    const std::string error = refhost::loadLibrary(libraryUnderTest());
    if (error.empty()) return;
    std::fprintf(stderr, "cannot load the library under test: %s\n", error.c_str());
    std::abort();
}

class ShippedLibrary : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string error = refhost::loadLibrary(libraryUnderTest());
        ASSERT_EQ(error, "") << "the shipped library " << libraryUnderTest() << " cannot be bound";
    }
    void TearDown() override {
#if !defined(_WIN32)
        refhost::unloadLibrary();
#endif
    }
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new ShippedLibrary);

}  // namespace

void freshLibrary() {
    (void)registered;
#if defined(_WIN32)
    // On Windows the DLL stays loaded for the whole program, as a host VM keeps it: a program
    // that had unloaded it now and then crashed at its exit under 32-bit wine (still to be
    // understood; loading_tests unloads and loads it on purpose). ctest starts every case in a
    // program of its own, so each case still meets the DLL as loaded.
    if (refhost::libraryLoaded()) return;
#else
    refhost::unloadLibrary();
#endif
    loadOrStop();
}

void releaseLibrary() {
    // The case's library stays loaded until the next case or the end of the program: objects a
    // fixture destroys after this (files, host heaps) may still call it.
}

}  // namespace stasis::test
