"""Checks that the contact sheet committed under docs/ shows what the build draws now.

    python3 check_contact_sheet.py <built sheet> <committed sheet>

The two PNGs are compared by their pixels, not their bytes: the bytes depend on the zlib that
compressed them.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "src", "resources", "tools"))

from image_formats import png_pixels  # noqa: E402


def main():
    built, committed = sys.argv[1], sys.argv[2]
    with open(built, "rb") as f:
        expected = png_pixels(f.read())
    try:
        with open(committed, "rb") as f:
            actual = png_pixels(f.read())
    except (OSError, ValueError) as error:
        actual, problem = None, str(error)
    else:
        problem = None
        if actual[:2] != expected[:2]:
            problem = f"it is {actual[0]}x{actual[1]}, the build draws {expected[0]}x{expected[1]}"
        elif actual[2] != expected[2]:
            rows = [y for y, (a, b) in enumerate(zip(actual[2], expected[2])) if a != b]
            problem = f"{len(rows)} rows differ, the first at y = {rows[0]}"
    if problem:
        print(f"FAILED: {committed} is not what the build draws ({problem}).\n"
              f"Update it with: cp {built} {committed}")
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
