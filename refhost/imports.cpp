/*
 * Binds the library's exported entries into stasis_import_slots at run time, the way the host VM
 * does. Each slot starts out pointing at unboundEntry through a namespace-scope initialiser.
 * loadLibrary opens the file with the platform loader and looks up every name of kStasisImports.
 * It keeps the handle and path only when every name was found; otherwise it unbinds all slots and
 * closes the library again. unloadLibrary reverses a load, and the query functions read the handle
 * and path that both keep; libraryVersion reads the file the loader actually used.
 */
#include "refhost/imports.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "stasis32v45/version.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace refhost {
namespace {

// The handle whose entries fill the slots now, or nullptr while every slot holds unboundEntry; it
// is set only after a complete bind.
void *loadedHandle = nullptr;
std::string loadedPath;

// What every entry does while no library is bound: a call that reaches a missing entry must stop
// here with its reason, not jump to whatever address a stale slot holds.
[[noreturn]] void unboundEntry() {
    std::fputs("refhost: an entry of stasis32v45 was called, but no library is loaded (refhost::loadLibrary)\n",
               stderr);
    std::abort();
}

// Used before main, after a partial bind and on unload, so no slot keeps an address inside a
// library that is closed or was never kept.
void unbindAll() {
    for (std::size_t i = 0; i < kStasisImportCount; ++i)
        stasis_import_slots[i] = reinterpret_cast<void *>(&unboundEntry);
}

// Slots start out unbound before main, so that no call can take a null slot.
const bool slotsInitialised = (unbindAll(), true);

#if defined(_WIN32)
void *openLibrary(const std::string &path, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        error = "LoadLibrary(\"" + path + "\") failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(module);
}
void *findEntry(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string fileOf(void *handle) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(handle), path, MAX_PATH);
    // Zero means the call failed and MAX_PATH means the name was cut short; both answer "".
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}
#else
void *openLibrary(const std::string &path, std::string &error) {
    // RTLD_LOCAL: the host finds entries in this library only through its handle, as
    // GetProcAddress does; nothing of it joins the program's global scope.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        // dlerror may give no text, and then a message naming the path is used instead.
        error = reason != nullptr ? reason : "dlopen(\"" + path + "\") failed";
    }
    return handle;
}
void *findEntry(void *handle, const char *name) { return dlsym(handle, name); }
void closeLibrary(void *handle) { dlclose(handle); }
std::string fileOf(void *handle) {
    link_map *map = nullptr;
    // The link map holds the name under which the loader recorded the library; any failure of
    // dlinfo, or a missing name, answers "".
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
    return map->l_name;
}
#endif

}  // namespace

std::string defaultLibraryPath() {
    // A STASIS_LIBRARY that is set but empty counts as unset.
    if (const char *chosen = std::getenv("STASIS_LIBRARY"); chosen != nullptr && *chosen != '\0')
        return chosen;
#if defined(_WIN32)
    return "stasis32v45.dll";
#else
    return "libstasis32v45.so";
#endif
}

std::string loadLibrary(const std::string &path) {
    (void)slotsInitialised;
    // Unloading first means a second load drops the first library's bindings, and a failed load
    // leaves no library loaded at all.
    unloadLibrary();
    std::string error;
    void *handle = openLibrary(path, error);
    if (handle == nullptr) return error;
    std::string missing;
    // The loop keeps going past a missing name, so the message lists them all, e.g. "x.so does not
    // export A, B".
    for (std::size_t i = 0; i < kStasisImportCount; ++i) {
        void *address = findEntry(handle, kStasisImports[i].name);
        if (address == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += kStasisImports[i].name;
            continue;
        }
        // Slots are written as names are found, so after a partial bind some of them already point
        // into the library; unbindAll below undoes this before the handle is closed.
        stasis_import_slots[i] = address;
    }
    if (!missing.empty()) {
        unbindAll();
        closeLibrary(handle);
        return path + " does not export " + missing;
    }
    // The handle is recorded only here, so libraryLoaded answers true only when every slot is
    // bound.
    loadedHandle = handle;
    loadedPath = path;
    return {};
}

void unloadLibrary() {
    // With nothing loaded there is nothing to unbind or close; calling it twice does nothing the
    // second time.
    if (loadedHandle == nullptr) return;
    unbindAll();
    closeLibrary(loadedHandle);
    loadedHandle = nullptr;
    loadedPath.clear();
}

bool libraryLoaded() { return loadedHandle != nullptr; }
std::string loadedLibraryPath() { return loadedPath; }
void *libraryHandle() { return loadedHandle; }
std::string loadedLibraryFile() { return loadedHandle == nullptr ? std::string() : fileOf(loadedHandle); }

std::string libraryVersion() {
    const std::string file = loadedLibraryFile();
    if (file.empty()) return {};
    // The whole binary is read into memory. A file that cannot be opened gives no bytes and so "".
    // The version is the text after the first copy of the stamp, up to the next zero byte: the
    // stamp followed by '1', '.', '2', 0 gives "1.2".
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string stamp = STASIS32V45_VERSION_STAMP;
    const auto at = bytes.find(stamp);
    if (at == std::string::npos) return {};
    const auto start = at + stamp.size();
    // A stamp with no zero byte after it answers "".
    const auto end = bytes.find('\0', start);
    return end == std::string::npos ? std::string() : bytes.substr(start, end - start);
}

// The index counts in kStasisImports' order; an unbound entry answers unboundEntry's address.
void *boundAddress(std::size_t index) { return stasis_import_slots[index]; }

}  // namespace refhost
