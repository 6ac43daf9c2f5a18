// The Iconres catalogue as C++ tables, from the file the image generator writes out of
// src/resources/catalogue.txt (iconres_catalogue.inc): the loader test checks the DLL against the
// same table the DLL was built from.
#pragma once

namespace iconres_catalogue {

// Each table row is aggregate-initialised from a macro's arguments by position, so the field order
// must match the order of the arguments in the .inc file.
struct Bitmap {
    const char *name;
    int width, height, depth;
};
struct Cursor {
    const char *name;
    int imageId, width, height, depth, hotX, hotY;
};
struct IconImage {
    const char *group;
    int imageId, width, height, depth;
};
struct VersionString {
    const char *block, *key, *value;
};
struct Version {
    int file[4], product[4];
};

// All six macros start empty. Each pass below then redefines just one, so including the .inc file
// yields only that kind of entry and drops the rest.
#define ICONRES_LANGUAGE(id)
#define ICONRES_VERSION(...)
#define ICONRES_BITMAP(...)
#define ICONRES_CURSOR(...)
#define ICONRES_ICON(...)
#define ICONRES_STRING(...)

#undef ICONRES_LANGUAGE
// This pass defines language. A second ICONRES_LANGUAGE in the .inc file would redefine it and
// fail to compile.
#define ICONRES_LANGUAGE(id) inline constexpr unsigned short language = id;
#include "iconres_catalogue.inc"
#undef ICONRES_LANGUAGE
// Emptied again so that the later passes skip the language line.
#define ICONRES_LANGUAGE(id)

#undef ICONRES_VERSION
#define ICONRES_VERSION(f1, f2, f3, f4, p1, p2, p3, p4) \
    inline constexpr Version version = {{f1, f2, f3, f4}, {p1, p2, p3, p4}};
#include "iconres_catalogue.inc"
#undef ICONRES_VERSION
#define ICONRES_VERSION(...)

#undef ICONRES_BITMAP
#define ICONRES_BITMAP(...) Bitmap{__VA_ARGS__},
// The trailing comma in ICONRES_BITMAP makes each entry one element. An array with no entries is
// ill-formed, so every table needs at least one.
inline constexpr Bitmap bitmaps[] = {
#include "iconres_catalogue.inc"
};
#undef ICONRES_BITMAP
#define ICONRES_BITMAP(...)

#undef ICONRES_CURSOR
#define ICONRES_CURSOR(...) Cursor{__VA_ARGS__},
inline constexpr Cursor cursors[] = {
#include "iconres_catalogue.inc"
};
#undef ICONRES_CURSOR
#define ICONRES_CURSOR(...)

#undef ICONRES_ICON
#define ICONRES_ICON(...) IconImage{__VA_ARGS__},
inline constexpr IconImage iconImages[] = {
#include "iconres_catalogue.inc"
};
#undef ICONRES_ICON
#define ICONRES_ICON(...)

#undef ICONRES_STRING
#define ICONRES_STRING(...) VersionString{__VA_ARGS__},
// This is the last pass. All six macros are undefined afterwards, so including this header leaves
// none of them behind.
inline constexpr VersionString versionStrings[] = {
#include "iconres_catalogue.inc"
};

#undef ICONRES_LANGUAGE
#undef ICONRES_VERSION
#undef ICONRES_BITMAP
#undef ICONRES_CURSOR
#undef ICONRES_ICON
#undef ICONRES_STRING

}  // namespace iconres_catalogue
