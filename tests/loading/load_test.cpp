// Loading the shipped binary the way the host VM does, and what a host can rely on afterwards.
#include <gtest/gtest.h>

#include <string>

#include "refhost/imports.h"
#include "refhost/ref_host.h"
#include "stasis32v45.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void *entryByName(void *library, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

TEST(Load, EveryEntryResolvesByNameAndByOrdinalToOneAddress) {
    ASSERT_TRUE(refhost::libraryLoaded());
    void *const library = refhost::libraryHandle();
    const auto entries = refhost::importedEntries();
    ASSERT_EQ(entries.size(), 95u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        void *const byName = entryByName(library, entries[i].name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(refhost::boundAddress(i), byName);
#if defined(_WIN32)
        // Ordinals exist only in a PE export directory.
        const auto byOrdinal = reinterpret_cast<void *>(GetProcAddress(
            static_cast<HMODULE>(library), MAKEINTRESOURCEA(entries[i].ordinal)));
        EXPECT_EQ(byOrdinal, byName) << "ordinal " << entries[i].ordinal;
#endif
    }
}

TEST(Load, NoOtherNameIsExported) {
    // The library's internal names and the C++ runtime's stay hidden.
    void *const library = refhost::libraryHandle();
    for (const char *name : {"DllMain", "resetModuleState", "_ZN6stasis4host16resetModuleStateEv",
                             "lockRange", "StpPrim1GlueX"})
        EXPECT_EQ(entryByName(library, name), nullptr) << name;
}

TEST(Load, DllEntryPointAnswersTrueForEveryReason) {
    // 0 process detach, 1 process attach, 2 thread attach, 3 thread detach.
    for (std::uint32_t reason = 0; reason <= 3; ++reason)
        EXPECT_EQ(DllEntryPoint(reinterpret_cast<std::uintptr_t>(refhost::libraryHandle()), reason, nullptr), 1)
            << "reason " << reason;
    // The library goes on working after the calls.
    EXPECT_EQ(StasisInt2Ruff(0), 0u);
}

TEST(Load, UnloadsAndLoadsAgainAndWorks) {
    const std::string path = refhost::loadedLibraryPath();
    for (int round = 0; round < 3; ++round) {
        refhost::unloadLibrary();
        EXPECT_FALSE(refhost::libraryLoaded());
        ASSERT_EQ(refhost::loadLibrary(path), "");
        // A memory-only Fsbuf of a freshly bound host works in the library loaded again.
        refhost::RefHost host;
        host.bind();
        auto *fsbuf = refhost::recordOf<StasisFsbuf>(host.fsbufObject(64));
        EXPECT_EQ(StpFsbufInit(fsbuf, 0), 28);
        EXPECT_EQ(StpFsbufPutByte(fsbuf, 'x'), 0);
        EXPECT_EQ(StpFsbufSetPos(fsbuf, 0), 0);
        EXPECT_EQ(StpFsbufGetByte(fsbuf), 'x');
    }
}

TEST(Load, ALibraryThatLacksEntriesIsRefusedWithTheirNames) {
    const std::string path = refhost::loadedLibraryPath();
#if defined(_WIN32)
    const std::string other = "kernel32.dll";
#else
    const std::string other = "libm.so.6";
#endif
    const std::string error = refhost::loadLibrary(other);
    EXPECT_NE(error.find("does not export"), std::string::npos) << error;
    EXPECT_NE(error.find("StpPrim1Glue"), std::string::npos) << error;
    EXPECT_FALSE(refhost::libraryLoaded());
    const std::string missing = refhost::loadLibrary("no-such-library-" + other);
    EXPECT_NE(missing, "");
    EXPECT_FALSE(refhost::libraryLoaded());
    // The host carries on with the real library.
    ASSERT_EQ(refhost::loadLibrary(path), "");
    EXPECT_EQ(StasisInt2Ruff(0), 0u);
}

}  // namespace

namespace {

TEST(Load, TheBinaryCarriesTheVersionOfTheHeader) {
    EXPECT_EQ(refhost::libraryVersion(), STASIS32V45_VERSION);
    EXPECT_EQ(STASIS32V45_VERSION_NUMBER, (STASIS32V45_VERSION_MAJOR << 16) | (STASIS32V45_VERSION_MINOR << 8) |
                                              STASIS32V45_VERSION_PATCH);
}

}  // namespace
