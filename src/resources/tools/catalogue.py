"""Reads catalogue.txt, the one table of Iconres's resources, and checks that it holds together.

The generator builds the resource script from it and the checks of the built DLL compare the DLL
with it, so every rule that both rely on (identifiers, twins, counts) is enforced here once.
"""

from dataclasses import dataclass, field


@dataclass(frozen=True)
class Bitmap:
    name: str
    width: int
    height: int
    depth: int

    @property
    def twin_of(self):
        """The name this bitmap is the greyed twin of, or None."""
        if self.name.endswith("_MG"):
            return self.name[:-1]
        if self.name.endswith("_G"):
            return self.name[:-2]
        return None


@dataclass(frozen=True)
class Cursor:
    name: str          # the group cursor's name
    image_id: int      # the identifier of its one cursor image
    width: int
    height: int
    depth: int
    hot_x: int
    hot_y: int


@dataclass(frozen=True)
class IconImage:
    group: str
    image_id: int
    width: int
    height: int
    depth: int


@dataclass
class Catalogue:
    language: int = 0
    bitmaps: list = field(default_factory=list)
    cursors: list = field(default_factory=list)
    icons: dict = field(default_factory=dict)     # group name -> [IconImage], in table order
    file_version: tuple = ()
    product_version: tuple = ()
    string_block: str = ""
    strings: list = field(default_factory=list)   # (key, value), in table order

    def bitmap(self, name):
        return next(b for b in self.bitmaps if b.name == name)

    def icon_images(self):
        return [image for images in self.icons.values() for image in images]


class CatalogueError(Exception):
    pass


def _version(text, where):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) < 65536 for p in parts):
        raise CatalogueError(f"{where}: version '{text}' is not a.b.c.d")
    return tuple(int(p) for p in parts)


def _ints(words, count, where):
    if len(words) != count:
        raise CatalogueError(f"{where}: expected {count} numbers, got {' '.join(words)}")
    try:
        return [int(w) for w in words]
    except ValueError:
        raise CatalogueError(f"{where}: '{' '.join(words)}' are not all numbers") from None


def parse(text, source="catalogue"):
    cat = Catalogue()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{source}:{number}"
        kind, *words = line.split()
        if kind == "language":
            (cat.language,) = _ints(words, 1, where)
        elif kind == "bitmap":
            cat.bitmaps.append(Bitmap(words[0], *_ints(words[1:], 3, where)))
        elif kind == "cursor":
            cat.cursors.append(Cursor(words[0], *_ints(words[1:], 6, where)))
        elif kind == "icon":
            image = IconImage(words[0], *_ints(words[1:], 4, where))
            cat.icons.setdefault(image.group, []).append(image)
        elif kind == "version" and len(words) == 2 and words[0] in ("file", "product"):
            setattr(cat, f"{words[0]}_version", _version(words[1], where))
        elif kind == "strings" and len(words) == 1:
            cat.string_block = words[0]
        elif kind == "string" and len(words) >= 2:
            cat.strings.append((words[0], " ".join(words[1:])))
        else:
            raise CatalogueError(f"{where}: cannot read '{line}'")
    _check(cat, source)
    return cat


def load(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), str(path))


def _check(cat, source):
    problems = []
    if not cat.language:
        problems.append("no language")
    if not cat.file_version or not cat.product_version:
        problems.append("file and product version are both needed")
    if not cat.string_block:
        problems.append("no string block")

    names = [b.name for b in cat.bitmaps]
    for kind, listed in (("bitmap", names), ("cursor", [c.name for c in cat.cursors])):
        doubles = sorted({n for n in listed if listed.count(n) > 1})
        if doubles:
            problems.append(f"{kind} names listed twice: {', '.join(doubles)}")

    for b in cat.bitmaps:
        if b.depth not in (1, 4, 8, 24):
            problems.append(f"bitmap {b.name}: depth {b.depth}")
        if b.twin_of is not None:
            original = next((o for o in cat.bitmaps if o.name == b.twin_of), None)
            if original is None:
                problems.append(f"bitmap {b.name}: its original {b.twin_of} is not listed")
            elif (original.width, original.height, original.depth) != (b.width, b.height, b.depth):
                problems.append(f"bitmap {b.name}: size or depth differs from {b.twin_of}")

    # Cursor images run 1..n in the alphabetical order of the group names; icon images go on
    # from n+1 in table order. Consumers may fetch an image by its number, so the numbers are
    # part of the interface, not an accident of the resource compiler.
    by_name = sorted(cat.cursors, key=lambda c: c.name)
    for expected, c in enumerate(by_name, 1):
        if c.image_id != expected:
            problems.append(f"cursor {c.name}: image {c.image_id}, expected {expected}")
    for c in cat.cursors:
        if c.depth not in (1, 4, 8):
            problems.append(f"cursor {c.name}: depth {c.depth}")
        if not (0 <= c.hot_x < c.width and 0 <= c.hot_y < c.height):
            problems.append(f"cursor {c.name}: hot spot outside the image")
    icon_ids = [i.image_id for i in cat.icon_images()]
    first = len(cat.cursors) + 1
    if icon_ids != list(range(first, first + len(icon_ids))):
        problems.append(f"icon images are numbered {icon_ids}, expected {first} upwards")
    for group, images in cat.icons.items():
        sizes = [(i.width, i.height) for i in images]
        if len(set(sizes)) != len(sizes):
            problems.append(f"icon {group}: two images of one size")
        for i in images:
            if i.depth not in (4, 8) or i.width > 255 or i.height > 255:
                problems.append(f"icon {group} image {i.image_id}: {i.width}x{i.height}x{i.depth}")

    if problems:
        raise CatalogueError(f"{source}: " + "; ".join(problems))
