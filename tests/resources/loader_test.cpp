// Loads the built Iconres.dll as an application does and fetches every item of the catalogue by
// name with the platform's own loaders: bitmaps, cursors and icons, their sizes, depths and hot
// spots, the image identifiers their groups name, their language and the version resource. Runs
// under wine64 on the build machine; ICONRES_DLL names the DLL.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iconres_catalogue.h"  // generated from src/resources/catalogue.txt

namespace cat = iconres_catalogue;

namespace {

// The DLL's path for LoadLibrary: a Linux path from the build becomes one on wine's Z: drive,
// which maps the whole file system.
std::string dllPath() {
    // ICONRES_DLL is read on every call, so the path in failure messages and in version queries is
    // the one that was loaded.
    const char *path = std::getenv("ICONRES_DLL");
    if (path == nullptr) {
        // Without the variable, the bare name is left to LoadLibrary's own search.
        return "Iconres.dll";
    }
    // Only absolute paths gain the Z: prefix, and relative ones keep their form. For example,
    // /build/out/Iconres.dll becomes Z:\build\out\Iconres.dll after the slash loop.
    std::string windows = path[0] == '/' ? std::string("Z:") + path : path;
    for (char &ch : windows) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return windows;
}

// The library is loaded once per suite into the static module, which every test and helper shares.
class IconresLoaded : public ::testing::Test {
  protected:
    // A failed load is not reported here but in each test's SetUp.
    static void SetUpTestSuite() { module = LoadLibraryA(dllPath().c_str()); }
    static void TearDownTestSuite() {
        if (module != nullptr) {
            FreeLibrary(module);
            module = nullptr;
        }
    }
    // Each test stops at once with the path if the library did not load.
    void SetUp() override { ASSERT_NE(module, nullptr) << "cannot load " << dllPath(); }

    // The bytes of a resource of the catalogue's language, or an empty span.
    static std::pair<const unsigned char *, DWORD> resource(LPCSTR type, LPCSTR name) {
        // The lookup is restricted to cat::language, so a resource stored only under another
        // language is not found. The tests report that case as "not in language".
        HRSRC found = FindResourceExA(module, type, name, cat::language);
        if (found == nullptr) {
            return {nullptr, 0};
        }
        // The pointer points into the loaded module and stays valid only while it remains loaded.
        // The size comes from SizeofResource, not from the data.
        auto *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(module, found)));
        return {bytes, SizeofResource(module, found)};
    }

    // The identifiers of every resource of one type, -1 for a resource known by a name.
    static std::vector<int> imageIds(LPCSTR type) {
        std::vector<int> ids;
        // The captureless lambda converts to the callback type. The vector travels through the
        // LONG_PTR argument and is cast back inside.
        EnumResourceNamesA(
            module, type,
            [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) -> BOOL {
                // Numbered resources give their identifier, and named ones give -1, so a named
                // image can never match a catalogue identifier.
                reinterpret_cast<std::vector<int> *>(found)->push_back(
                    IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name))
                                         : -1);
                // Returning TRUE continues the enumeration through every resource of the type.
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&ids));
        return ids;
    }

    // An HMODULE is the base of the mapped image, so the DOS header's e_lfanew offset leads to the
    // PE headers.
    static const IMAGE_NT_HEADERS *headers() {
        auto *base = reinterpret_cast<const unsigned char *>(module);
        auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    }

    static HMODULE module;
};
HMODULE IconresLoaded::module = nullptr;

struct BitmapSize {
    LONG width, height;
    WORD bits;
    DWORD compression;
};

// GetObject fills a whole DIBSECTION only for a DIB section. Anything else yields zeros, which
// then fail the size checks.
BitmapSize dibSection(HBITMAP bitmap) {
    DIBSECTION section{};
    if (GetObjectA(bitmap, sizeof section, &section) != sizeof section) {
        return {0, 0, 0, 0};
    }
    return {section.dsBm.bmWidth, section.dsBm.bmHeight, section.dsBm.bmBitsPixel,
            section.dsBmih.biCompression};
}

// The result of GetObject is not checked; on failure the zero-initialised BITMAP is returned.
BITMAP bitmapOf(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    return info;
}

TEST_F(IconresLoaded, EveryBitmapLoadsWithItsSizeAndDepth) {
    for (const cat::Bitmap &b : cat::bitmaps) {
        SCOPED_TRACE(b.name);
        // As a DIB section the bitmap keeps its own depth and pixel format.
        auto *dib = static_cast<HBITMAP>(
            LoadImageA(module, b.name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(dib, nullptr);
        BitmapSize size = dibSection(dib);
        EXPECT_EQ(size.width, b.width);
        EXPECT_EQ(size.height, b.height);
        EXPECT_EQ(size.bits, b.depth);
        // BI_RGB means the loaded section is uncompressed.
        EXPECT_EQ(size.compression, static_cast<DWORD>(BI_RGB));
        DeleteObject(dib);

        // LoadBitmap converts to the screen's format but keeps the size.
        HBITMAP plain = LoadBitmapA(module, b.name);
        ASSERT_NE(plain, nullptr);
        BITMAP info = bitmapOf(plain);
        EXPECT_EQ(info.bmWidth, b.width);
        EXPECT_EQ(info.bmHeight, b.height);
        DeleteObject(plain);

        // Neither LoadImage nor LoadBitmap takes a language, so this lookup confirms that the
        // bitmap is stored under cat::language.
        EXPECT_NE(resource(RT_BITMAP, b.name).first, nullptr) << "not in language "
                                                               << cat::language;
    }
}

TEST_F(IconresLoaded, EveryCursorLoadsWithItsHotSpotSizeAndDepth) {
    for (const cat::Cursor &c : cat::cursors) {
        SCOPED_TRACE(c.name);
        HCURSOR cursor = LoadCursorA(module, c.name);
        ASSERT_NE(cursor, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(cursor, &info));
        // GetIconInfo reports fIcon FALSE for a cursor.
        EXPECT_FALSE(info.fIcon);
        EXPECT_EQ(info.xHotspot, static_cast<DWORD>(c.hotX));
        EXPECT_EQ(info.yHotspot, static_cast<DWORD>(c.hotY));
        // A monochrome cursor is all mask: AND and XOR bits stacked, twice the height.
        BITMAP mask = bitmapOf(info.hbmMask);
        EXPECT_EQ(mask.bmWidth, c.width);
        // For example, a 32 by 32 cursor of depth 1 has a 32 by 64 mask, while a colour cursor's
        // mask keeps its height.
        EXPECT_EQ(mask.bmHeight, c.depth == 1 ? 2 * c.height : c.height);
        // A colour bitmap exists exactly when the catalogue depth exceeds 1. Both bitmaps belong
        // to the caller, hence the deletes.
        EXPECT_EQ(info.hbmColor != nullptr, c.depth > 1);
        DeleteObject(info.hbmMask);
        if (info.hbmColor != nullptr) {
            DeleteObject(info.hbmColor);
        }

        // The group names the image by the catalogue's identifier, and that image has the
        // depth and hot spot.
        auto [group, groupSize] = resource(RT_GROUP_CURSOR, c.name);
        ASSERT_NE(group, nullptr) << "not in language " << cat::language;
        // FALSE selects cursor entries. The call returns the identifier of the group entry that
        // best fits the width and height. The const_cast is needed only because the API takes a
        // non-const pointer.
        int id = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group), FALSE, c.width, c.height,
                                             LR_DEFAULTCOLOR);
        EXPECT_EQ(id, c.imageId);
        auto [image, imageSize] = resource(RT_CURSOR, MAKEINTRESOURCEA(c.imageId));
        ASSERT_NE(image, nullptr);
        // Cursor image data begins with two WORDs of hot spot followed by the BITMAPINFOHEADER,
        // and this size check guards both memcpys.
        ASSERT_GE(imageSize, 4 + sizeof(BITMAPINFOHEADER));
        WORD hot[2];
        std::memcpy(hot, image, sizeof hot);
        EXPECT_EQ(hot[0], c.hotX);
        EXPECT_EQ(hot[1], c.hotY);
        BITMAPINFOHEADER header;
        std::memcpy(&header, image + 4, sizeof header);
        EXPECT_EQ(header.biBitCount, c.depth);
        EXPECT_EQ(header.biWidth, c.width);
        // The stored header counts the image and mask rows together, so its height is twice the
        // cursor's.
        EXPECT_EQ(header.biHeight, 2 * c.height);
        (void)groupSize;
    }
}

TEST_F(IconresLoaded, EveryIconImageLoadsAtItsSizeFromItsGroup) {
    for (const cat::IconImage &i : cat::iconImages) {
        SCOPED_TRACE(std::string(i.group) + " image " + std::to_string(i.imageId));
        // LoadIconA loads at its default size; this only checks that the group resolves.
        EXPECT_NE(LoadIconA(module, i.group), nullptr);

        auto *icon = static_cast<HICON>(
            LoadImageA(module, i.group, IMAGE_ICON, i.width, i.height, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        EXPECT_TRUE(info.fIcon);
        ASSERT_NE(info.hbmColor, nullptr);
        BITMAP colour = bitmapOf(info.hbmColor);
        EXPECT_EQ(colour.bmWidth, i.width);
        EXPECT_EQ(colour.bmHeight, i.height);
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        DestroyIcon(icon);

        auto [group, groupSize] = resource(RT_GROUP_ICON, i.group);
        ASSERT_NE(group, nullptr) << "not in language " << cat::language;
        // TRUE selects icon entries, and the result must be this image's identifier.
        EXPECT_EQ(LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group), TRUE, i.width, i.height,
                                              LR_DEFAULTCOLOR),
                  i.imageId);
        auto [image, imageSize] = resource(RT_ICON, MAKEINTRESOURCEA(i.imageId));
        ASSERT_NE(image, nullptr);
        // Icon image data starts directly with the BITMAPINFOHEADER and has no hot spot.
        ASSERT_GE(imageSize, sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        std::memcpy(&header, image, sizeof header);
        EXPECT_EQ(header.biBitCount, i.depth);
        EXPECT_EQ(header.biWidth, i.width);
        EXPECT_EQ(header.biHeight, 2 * i.height);
        (void)groupSize;
    }
}

// A name answers only for its own type.
TEST_F(IconresLoaded, ANameOfOneTypeIsNotFoundAsAnother) {
    // The first entry of each table is used; the tables are never empty.
    const char *bitmap = cat::bitmaps[0].name;
    const char *cursor = cat::cursors[0].name;
    const char *icon = cat::iconImages[0].group;
    EXPECT_EQ(LoadCursorA(module, bitmap), nullptr);
    // FindResourceA takes the name before the type. A bitmap's name must not be found as a cursor
    // group either.
    EXPECT_EQ(FindResourceA(module, bitmap, RT_GROUP_CURSOR), nullptr);
    EXPECT_EQ(LoadIconA(module, bitmap), nullptr);
    EXPECT_EQ(LoadBitmapA(module, cursor), nullptr);
    EXPECT_EQ(LoadCursorA(module, icon), nullptr);
    // An unknown name fails like a name of the wrong type.
    EXPECT_EQ(LoadCursorA(module, "NO_SUCH_CURSOR"), nullptr);
    // and the library carries on answering for the right type
    EXPECT_NE(LoadCursorA(module, cursor), nullptr);
}

// Every cursor and icon image is there under the identifier the catalogue gives it, and no other
// identifier is taken.
TEST_F(IconresLoaded, ImagesAreNumberedAsTheCatalogueSays) {
    std::vector<int> cursorIds = imageIds(RT_CURSOR);
    std::vector<int> iconIds = imageIds(RT_ICON);
    std::vector<int> expectedCursors, expectedIcons;
    for (const cat::Cursor &c : cat::cursors) {
        expectedCursors.push_back(c.imageId);
    }
    for (const cat::IconImage &i : cat::iconImages) {
        expectedIcons.push_back(i.imageId);
    }
    // Sorting both sides makes the comparison ignore enumeration order. A catalogue identifier
    // used twice would still show up against one resource.
    for (auto *ids : {&cursorIds, &expectedCursors, &iconIds, &expectedIcons}) {
        std::sort(ids->begin(), ids->end());
    }
    EXPECT_EQ(cursorIds, expectedCursors);
    EXPECT_EQ(iconIds, expectedIcons);
}

TEST_F(IconresLoaded, ExportsNothingButItsName) {
    // The entry point must not be reachable by name from outside.
    EXPECT_EQ(GetProcAddress(module, "DllEntryPoint"), nullptr);
    const IMAGE_DATA_DIRECTORY &entry =
        headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An export directory must exist even with nothing exported, because its Name field is
    // checked.
    ASSERT_NE(entry.VirtualAddress, 0u);
    auto *base = reinterpret_cast<const char *>(module);
    auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    // Name is an RVA, so it is added to the module base.
    EXPECT_STREQ(base + exports->Name, "ICONRES.DLL");
    EXPECT_EQ(exports->NumberOfFunctions, 0u);
    EXPECT_EQ(exports->NumberOfNames, 0u);
}

TEST_F(IconresLoaded, TheEntryPointAnswersTrueForEveryReason) {
    using Entry = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    DWORD rva = headers()->OptionalHeader.AddressOfEntryPoint;
    ASSERT_NE(rva, 0u);
    // Adding the entry point's RVA to the module base lets the test call it directly, outside the
    // loader.
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<const char *>(module) + rva);
    // A detach comes first, before any attach, and must still return TRUE.
    for (DWORD reason : {DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH,
                         DLL_THREAD_DETACH}) {
        EXPECT_EQ(entry(module, reason, nullptr), TRUE) << "reason " << reason;
    }
    // Attaching twice and detaching twice are harmless too, and the resources stay there.
    EXPECT_EQ(entry(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(module, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(entry(module, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(entry(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
    // After the extra detaches the cursor resources still load.
    EXPECT_NE(LoadCursorA(module, cat::cursors[0].name), nullptr);
}

TEST_F(IconresLoaded, TheVersionResourceCarriesTheVersionsAndStrings) {
    std::string path = dllPath();
    DWORD ignored = 0;
    // Version information is read from the file at the path, not from the loaded module, which is
    // why the path is needed again.
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root query "\\" returns the fixed VS_FIXEDFILEINFO block.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    const cat::Version &v = cat::version;
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(v.file[0] << 16 | v.file[1]));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(v.file[2] << 16 | v.file[3]));
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(v.product[0] << 16 | v.product[1]));
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(v.product[2] << 16 | v.product[3]));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    for (const cat::VersionString &s : cat::versionStrings) {
        // Each string is looked up by its block and key, and its value must match the catalogue
        // exactly.
        std::string query = std::string("\\StringFileInfo\\") + s.block + "\\" + s.key;
        char *value = nullptr;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void **>(&value),
                                   &length))
            << query;
        EXPECT_STREQ(value, s.value) << query;
    }
    // The version resource must be numbered 1 and stored under cat::language.
    EXPECT_NE(resource(RT_VERSION, MAKEINTRESOURCEA(1)).first, nullptr)
        << "not in language " << cat::language;
}

}  // namespace
