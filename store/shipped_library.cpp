#include "shipped_library.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>

#include "refhost/imports.h"
#include "store_internals.h"

namespace stasis {

namespace {

constexpr const char *kLibraryName = "libstasis32v45.so";

// The folder of the file this code was loaded from: libstasis32v45_store.so, or the program when
// the store's objects are linked into it.
std::string storeFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&storeFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string() : self.parent_path().string();
}

}  // namespace

std::vector<std::string> libraryCandidates(const std::string &folder) {
    if (const char *chosen = std::getenv("STASIS_LIBRARY"); chosen != nullptr && *chosen != '\0') return {chosen};
    std::vector<std::string> places;
    if (!folder.empty()) {
        places.push_back((std::filesystem::path(folder) / kLibraryName).string());
        places.push_back((std::filesystem::path(folder) / ".." / "lib" / kLibraryName).lexically_normal().string());
    }
#if defined(STASIS_BUILT_LIBRARY)
    places.push_back(STASIS_BUILT_LIBRARY);
#endif
    places.push_back(kLibraryName);
    return places;
}

std::string loadShippedLibrary() {
    if (refhost::libraryLoaded()) return {};
    const std::vector<std::string> places = libraryCandidates(storeFolder());
    // A path that exists is the one to load (and to name when it fails); the plain name last goes
    // to the dynamic loader's search. $STASIS_LIBRARY is the only candidate when set.
    std::string path = places.back();
    for (const std::string &place : places) {
        std::error_code ec;
        if (place.find('/') != std::string::npos && std::filesystem::exists(place, ec)) {
            path = place;
            break;
        }
    }
    std::string reason = refhost::loadLibrary(path);
    if (reason.empty()) return {};
    // dlopen's message starts with the path itself: said once is enough.
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    return "cannot load the library " + path + ": " + reason;
}

}  // namespace stasis
