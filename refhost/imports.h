// The shipped library loaded the way the host VM loads it: the DLL (or shared object) opened at
// run time and every exported entry found by name.
//
// A program that links the `stasis_imports` target calls the entries as the public header
// declares them; each call goes through a thunk (generated from src/exports/stasis32v45.def)
// that jumps to the address bound here. Until a library is loaded every entry stops the program
// with a message that names the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace refhost {

struct ImportedEntry {
    const char *name;
    std::uint32_t ordinal;
    // Bytes of arguments that a stdcall entry removes (the N of NAME@N), or -1 for the C
    // convention.
    std::int32_t argumentBytes;
};

// Every exported entry of the .def, in its order.
extern const ImportedEntry kStasisImports[];
extern const std::size_t kStasisImportCount;
inline std::span<const ImportedEntry> importedEntries() { return {kStasisImports, kStasisImportCount}; }

// The library a host loads when it names none: $STASIS_LIBRARY when set, otherwise the
// platform's file name (stasis32v45.dll, found beside the program; libstasis32v45.so, found by
// the dynamic loader's search).
std::string defaultLibraryPath();

// Loads the library and binds every entry by name. Answers "" on success, otherwise the reason:
// the system's message when it did not load, or every name it does not export (the library is
// then unloaded again and nothing is bound).
std::string loadLibrary(const std::string &path = defaultLibraryPath());
// Unbinds every entry and unloads the library loaded last; nothing when none is loaded.
void unloadLibrary();
bool libraryLoaded();
// The path the loaded library was loaded from ("" when none is loaded).
std::string loadedLibraryPath();
// The system's handle of the loaded library (HMODULE or dlopen's handle), or nullptr.
void *libraryHandle();

// The file the loaded library came from, as the system found it ("" when none is loaded).
std::string loadedLibraryFile();
// The version the loaded library's binary carries (STASIS32V45_VERSION_STAMP in the file), or ""
// when none is loaded or the file has none.
std::string libraryVersion();

// The address an entry is bound to now.
void *boundAddress(std::size_t index);

}  // namespace refhost

// Thunk targets, one per entry of importedEntries().
extern "C" void *stasis_import_slots[];
