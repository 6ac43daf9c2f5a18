"""The rules catalogue.py enforces on the table of resources: the ones the DLL's interface rests
on (image identifiers, twins, one entry per name) must refuse a table that breaks them.

    python3 catalogue_test.py <catalogue.txt>
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "src", "resources", "tools"))

import catalogue  # noqa: E402

CATALOGUE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    HERE, "..", "..", "src", "resources", "catalogue.txt")

# A small table that obeys every rule; each case below breaks one.
GOOD = """
language 1031
bitmap TOOL_SAVE_M 26 24 4
bitmap TOOL_SAVE_MG 26 24 4
bitmap STRIP 192 16 8
bitmap STRIP_G 192 16 8
cursor BETA 2 32 32 1 3 4
cursor ALPHA 1 32 32 4 0 0
icon ICON_ONE 3 32 32 4
icon ICON_TWO 4 16 16 8
icon ICON_TWO 5 32 32 8
version file 7.0.0.2
version product 1.0.0.0
strings 000004B0
string ProductName Iconres
"""

BROKEN = [
    ("cursor images numbered against the alphabet",
     ("cursor BETA 2 ", "cursor BETA 1 "), ("cursor ALPHA 1 ", "cursor ALPHA 2 ")),
    ("icon images not following the cursor images", ("icon ICON_ONE 3 ", "icon ICON_ONE 9 ")),
    ("an icon image reusing a cursor image's number", ("icon ICON_ONE 3 ", "icon ICON_ONE 2 ")),
    ("a greyed twin of another size", ("TOOL_SAVE_MG 26 24", "TOOL_SAVE_MG 24 24")),
    ("a greyed twin of another depth", ("STRIP_G 192 16 8", "STRIP_G 192 16 4")),
    ("a greyed twin without its original", ("bitmap TOOL_SAVE_M 26 24 4\n", "")),
    ("a bitmap listed twice", ("bitmap STRIP 192 16 8\n", "bitmap STRIP 192 16 8\n" * 2)),
    ("a hot spot outside the cursor", ("ALPHA 1 32 32 4 0 0", "ALPHA 1 32 32 4 32 0")),
    ("an icon group with two images of one size", ("ICON_TWO 4 16 16 8", "ICON_TWO 4 32 32 8")),
    ("a depth a cursor cannot have", ("BETA 2 32 32 1", "BETA 2 32 32 24")),
    ("a line with a number missing", ("bitmap STRIP 192 16 8", "bitmap STRIP 192 16")),
    ("a version that is not four numbers", ("version file 7.0.0.2", "version file 7.0.2")),
    ("no language", ("language 1031\n", "")),
    ("an unknown kind of line", ("strings 000004B0", "stringz 000004B0")),
]


class CatalogueRules(unittest.TestCase):
    def test_the_good_table_is_read_with_its_identifiers(self):
        cat = catalogue.parse(GOOD)
        self.assertEqual([c.name for c in cat.cursors], ["BETA", "ALPHA"])
        self.assertEqual([i.image_id for i in cat.icon_images()], [3, 4, 5])
        self.assertEqual(cat.bitmap("TOOL_SAVE_MG").twin_of, "TOOL_SAVE_M")
        self.assertEqual(cat.bitmap("STRIP_G").twin_of, "STRIP")
        self.assertIsNone(cat.bitmap("STRIP").twin_of)
        self.assertEqual(cat.file_version, (7, 0, 0, 2))

    def test_each_broken_rule_is_refused(self):
        for what, *edits in BROKEN:
            text = GOOD
            for old, new in edits:
                self.assertIn(old, text, what)
                text = text.replace(old, new, 1)
            with self.subTest(what):
                with self.assertRaises(catalogue.CatalogueError):
                    catalogue.parse(text)

    def test_the_shipped_table(self):
        cat = catalogue.load(CATALOGUE)
        self.assertEqual(cat.language, 1031)
        self.assertEqual(len(cat.bitmaps), 43)
        self.assertEqual(len(cat.cursors), 32)
        self.assertEqual(sorted(cat.icons), ["APPICON_A", "APPICON_B", "APPICON_C", "BALLOON"])
        self.assertEqual([i.image_id for i in cat.icon_images()], list(range(33, 39)))
        twins = {b.name: b.twin_of for b in cat.bitmaps if b.twin_of}
        self.assertEqual(twins, {
            "HTML_EDIT_TOOLICONS_G": "HTML_EDIT_TOOLICONS", "TOOL_GOBACK_MG": "TOOL_GOBACK_M",
            "TOOL_GOFORWARD_MG": "TOOL_GOFORWARD_M", "TOOL_OPEN_FILE_MG": "TOOL_OPEN_FILE_M",
            "TOOL_SAVE_MG": "TOOL_SAVE_M"})


if __name__ == "__main__":
    unittest.main()
