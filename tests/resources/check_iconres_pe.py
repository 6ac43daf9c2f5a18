"""Checks a built Iconres.dll against src/resources/catalogue.txt by reading the PE file.

    python3 check_iconres_pe.py --dll Iconres.dll --catalogue catalogue.txt --def Iconres.def

Every resource must be there under its name and type, in the catalogue's language and no other,
with the catalogue's size, depth and hot spot; the cursor and icon images must carry exactly the
catalogue's identifiers and their groups must name them; bitmaps must be uncompressed; and there
must be nothing besides. The export directory must name the library as the .def does and hold no
entry, and the only imported library must be KERNEL32.
"""

import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "src", "resources", "tools")]

import catalogue as catalogue_module  # noqa: E402
from pe_file import PeFile, version_info  # noqa: E402

RT_CURSOR, RT_BITMAP, RT_ICON, RT_GROUP_CURSOR, RT_GROUP_ICON, RT_VERSION = 1, 2, 3, 12, 14, 16
TYPE_NAMES = {RT_CURSOR: "RT_CURSOR", RT_BITMAP: "RT_BITMAP", RT_ICON: "RT_ICON",
              RT_GROUP_CURSOR: "RT_GROUP_CURSOR", RT_GROUP_ICON: "RT_GROUP_ICON",
              RT_VERSION: "RT_VERSION"}


class Report:
    def __init__(self):
        self.passed, self.failed = 0, 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {what}")
        return ok

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")


def dib_header(data):
    """(header size, width, height, planes, bits, compression) of a BITMAPINFOHEADER."""
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data)
    return size, width, height, planes, bits, compression


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def def_library_name(def_path):
    with open(def_path, encoding="utf-8") as f:
        for line in f:
            words = line.split(";", 1)[0].split()
            if len(words) == 2 and words[0] == "LIBRARY":
                return words[1]
            if words and words[0] == "EXPORTS":
                break
    raise SystemExit(f"{def_path}: no LIBRARY line")


def check_image_dib(report, data, what, width, height, depth, masked):
    size, w, h, planes, bits, compression = dib_header(data)
    report.equal(size, 40, f"{what}: header size")
    report.equal((w, h), (width, height * (2 if masked else 1)), f"{what}: width and height")
    report.equal(planes, 1, f"{what}: planes")
    report.equal(bits, depth, f"{what}: bits per pixel")
    report.equal(compression, 0, f"{what}: compression (0: none)")
    expected = (40 + 4 * (1 << depth) + stride(width, depth) * height
                + (stride(width, 1) * height if masked else 0))
    report.equal(len(data), expected, f"{what}: bytes of header, palette and bits")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dll", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    args = parser.parse_args()

    cat = catalogue_module.load(args.catalogue)
    with open(args.dll, "rb") as f:
        pe = PeFile(f.read())
    report = Report()

    # The library itself: a DLL with an entry point in its code, exporting nothing, importing
    # only KERNEL32.
    report.check(pe.is_dll, "the file is a DLL")
    report.check(pe.entry_point != 0 and pe.section_of(pe.entry_point) == ".text",
                 f"entry point {pe.entry_point:#x} lies in .text")
    exports = pe.exports()
    if report.check(exports is not None, "an export directory exists"):
        name, functions, names = exports
        report.equal(name, def_library_name(args.def_file), "export directory's library name")
        report.equal((functions, names), (0, 0), "exported functions and names")
    report.equal([d.upper() for d in pe.imported_dlls()], ["KERNEL32.DLL"], "imported libraries")

    resources = pe.resources()
    report.equal(sorted(resources), sorted(TYPE_NAMES), "resource types")

    # Every resource in the catalogue's language, and only in it.
    for rtype, names in resources.items():
        for name, languages in names.items():
            report.equal(list(languages), [cat.language],
                         f"languages of {TYPE_NAMES.get(rtype, rtype)} {name}")

    def data(rtype, name):
        return next(iter(resources.get(rtype, {}).get(name, {}).values()), b"")

    # Bitmaps.
    report.equal(sorted(resources.get(RT_BITMAP, {})), sorted(b.name for b in cat.bitmaps),
                 "bitmap names")
    for b in cat.bitmaps:
        body = data(RT_BITMAP, b.name)
        if report.check(len(body) >= 40, f"bitmap {b.name} present"):
            check_image_dib(report, body, f"bitmap {b.name}", b.width, b.height, b.depth, False)

    # Cursors: each group names its one image by the catalogue's identifier.
    report.equal(sorted(resources.get(RT_GROUP_CURSOR, {})), sorted(c.name for c in cat.cursors),
                 "group cursor names")
    report.equal(sorted(resources.get(RT_CURSOR, {})), sorted(c.image_id for c in cat.cursors),
                 "cursor image identifiers")
    for c in cat.cursors:
        group = data(RT_GROUP_CURSOR, c.name)
        if not report.equal(len(group), 6 + 14, f"group cursor {c.name}: size of one entry"):
            continue
        report.equal(struct.unpack_from("<HHH", group), (0, 2, 1), f"group cursor {c.name}: header")
        width, height, planes, bits, size, image_id = struct.unpack_from("<HHHHIH", group, 6)
        report.equal(image_id, c.image_id, f"group cursor {c.name}: image identifier")
        report.equal((width, height, planes, bits), (c.width, 2 * c.height, 1, c.depth),
                     f"group cursor {c.name}: width, height of colour and mask, planes, depth")
        image = data(RT_CURSOR, c.image_id)
        report.equal(size, len(image), f"group cursor {c.name}: bytes of image {c.image_id}")
        if report.check(len(image) >= 44, f"cursor image {c.image_id} present"):
            report.equal(struct.unpack_from("<HH", image), (c.hot_x, c.hot_y),
                         f"cursor {c.name}: hot spot")
            check_image_dib(report, image[4:], f"cursor {c.name}", c.width, c.height, c.depth,
                            True)

    # Icons: each group names its images in the catalogue's order.
    report.equal(sorted(resources.get(RT_GROUP_ICON, {})), sorted(cat.icons), "group icon names")
    report.equal(sorted(resources.get(RT_ICON, {})), sorted(i.image_id for i in cat.icon_images()),
                 "icon image identifiers")
    for name, images in cat.icons.items():
        group = data(RT_GROUP_ICON, name)
        if not report.equal(len(group), 6 + 14 * len(images), f"group icon {name}: size"):
            continue
        report.equal(struct.unpack_from("<HHH", group), (0, 1, len(images)),
                     f"group icon {name}: header")
        for n, i in enumerate(images):
            width, height, colours, _, planes, bits, size, image_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * n)
            what = f"group icon {name} entry {n}"
            report.equal(image_id, i.image_id, f"{what}: image identifier")
            report.equal((width, height, colours, planes, bits),
                         (i.width, i.height, (1 << i.depth) if i.depth < 8 else 0, 1, i.depth),
                         f"{what}: width, height, colours, planes, depth")
            image = data(RT_ICON, i.image_id)
            report.equal(size, len(image), f"{what}: bytes of image {i.image_id}")
            if report.check(len(image) >= 40, f"icon image {i.image_id} present"):
                check_image_dib(report, image, f"icon {name} image {i.image_id}", i.width,
                                i.height, i.depth, True)

    # The version resource.
    versions = resources.get(RT_VERSION, {})
    report.equal(list(versions), [1], "version resource names")
    if 1 in versions:
        fixed, tables, translations = version_info(data(RT_VERSION, 1))
        report.equal(fixed["file_version"], cat.file_version, "file version")
        report.equal(fixed["product_version"], cat.product_version, "product version")
        report.equal(fixed["file_type"], 2, "file type (2: DLL)")
        report.equal({k.upper(): v for k, v in tables.items()},
                     {cat.string_block.upper(): dict(cat.strings)}, "version string tables")
        block = int(cat.string_block, 16)
        report.equal(translations, [(block >> 16, block & 0xFFFF)], "version translations")

    print(f"{report.passed} passed, {report.failed} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
