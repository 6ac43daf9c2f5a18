"""A small pixel canvas for drawing the artwork, and its conversion to palette images.

A pixel is an (r, g, b) colour, None (transparent: the screen shows through a cursor or icon) or
INVERT (the screen shows through inverted). Drawing works in whole pixels; the shapes that take
fractional coordinates (ellipses, polygons, thick lines) decide by the pixel's centre.
"""

import math

from image_formats import Indexed

# The sixteen colours of the standard Windows palette, in its order. Every 4-bit image uses this
# palette, so its artwork may use these colours only.
BLACK, MAROON, GREEN, OLIVE = (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0)
NAVY, PURPLE, TEAL, SILVER = (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192)
GREY, RED, LIME, YELLOW = (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0)
BLUE, FUCHSIA, AQUA, WHITE = (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)
STANDARD_PALETTE = [BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
                    GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE]

INVERT = "invert"


def mix(a, b, t):
    """The colour t of the way from a to b (for 8-bit artwork)."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height, fill=None):
        self.width, self.height = width, height
        self.px = [[fill] * width for _ in range(height)]

    # -- single pixels and straight runs --------------------------------------------------
    def inside(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def put(self, x, y, colour):
        if self.inside(x, y):
            self.px[y][x] = colour

    def get(self, x, y):
        return self.px[y][x] if self.inside(x, y) else None

    def fill(self, x0, y0, x1, y1, colour):
        """Filled rectangle, corners inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def rect(self, x0, y0, x1, y1, colour):
        """Rectangle outline, corners inclusive."""
        for x in range(x0, x1 + 1):
            self.put(x, y0, colour)
            self.put(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.put(x0, y, colour)
            self.put(x1, y, colour)

    def bevel(self, x0, y0, x1, y1, light=WHITE, dark=GREY, edge=BLACK):
        """The raised 3-D frame of a button: light top-left, shadow and edge bottom-right."""
        for x in range(x0, x1 + 1):
            self.put(x, y0, light)
            self.put(x, y1, edge)
            self.put(x, y1 - 1, dark)
        for y in range(y0, y1 + 1):
            self.put(x0, y, light)
            self.put(x1, y, edge)
            self.put(x1 - 1, y, dark)
        self.put(x1 - 1, y0, light)
        self.put(x0, y1 - 1, light)
        self.put(x0, y1, edge)
        self.put(x1, y0, edge)

    def line(self, x0, y0, x1, y1, colour, pattern=None):
        """Bresenham line, ends inclusive; pattern (a string of 1 and 0) dashes it."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err, step = dx + dy, 0
        while True:
            if pattern is None or pattern[step % len(pattern)] == "1":
                self.put(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            step += 1
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def polyline(self, points, colour):
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            self.line(x0, y0, x1, y1, colour)

    # -- shapes decided by pixel centres ------------------------------------------------------
    def region(self, test, colour, box=None):
        """Colours every pixel (x, y) for which test(x, y) holds, looking only inside box
        (x0, y0, x1, y1) when one is given."""
        x0, y0, x1, y1 = box or (0, 0, self.width - 1, self.height - 1)
        for y in range(max(0, math.floor(y0)), min(self.height - 1, math.ceil(y1)) + 1):
            for x in range(max(0, math.floor(x0)), min(self.width - 1, math.ceil(x1)) + 1):
                if test(x, y):
                    self.px[y][x] = colour

    def ellipse(self, cx, cy, rx, ry, colour):
        """Filled ellipse centred on (cx, cy), which may lie between pixels."""
        self.region(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0 + 1e-9,
                    colour, (cx - rx, cy - ry, cx + rx, cy + ry))

    def ring(self, cx, cy, r_outer, r_inner, colour):
        def test(x, y):
            d = math.hypot(x - cx, y - cy)
            return r_inner - 1e-9 <= d <= r_outer + 1e-9
        self.region(test, colour, (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer))

    def polygon(self, points, colour):
        """Filled polygon: every pixel whose centre is inside (even-odd rule) or within half a
        pixel of an edge, so that corners given in whole pixels are drawn too."""
        edges = list(zip(points, points[1:] + points[:1]))

        def near_edge(x, y):
            for (ax, ay), (bx, by) in edges:
                dx, dy = bx - ax, by - ay
                t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy)
                                                           / (dx * dx + dy * dy)))
                if math.hypot(x - ax - t * dx, y - ay - t * dy) <= 0.5 + 1e-9:
                    return True
            return False

        def test(x, y):
            inside = False
            for (x0, y0), (x1, y1) in edges:
                if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                    inside = not inside
            return inside or near_edge(x, y)
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.region(test, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def stroke(self, x0, y0, x1, y1, width, colour):
        """A straight stroke of the given width with square ends cut at its end points."""
        length = math.hypot(x1 - x0, y1 - y0)
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        half = width / 2.0

        def test(x, y):
            along = (x - x0) * ux + (y - y0) * uy
            across = -(x - x0) * uy + (y - y0) * ux
            return -0.5 <= along <= length + 0.5 and abs(across) <= half
        self.region(test, colour, (min(x0, x1) - width, min(y0, y1) - width,
                                   max(x0, x1) + width, max(y0, y1) + width))

    def arc(self, cx, cy, r, start_deg, end_deg, width, colour):
        """A circular arc of the given stroke width; angles clockwise from east (y grows down)."""
        def test(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2.0:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return (a - start_deg) % 360 <= (end_deg - start_deg) % 360
        self.region(test, colour, (cx - r - width, cy - r - width, cx + r + width, cy + r + width))

    # -- composition ------------------------------------------------------------------------
    def pixmap(self, x0, y0, rows, legend):
        """Draws a text pixel map: each character is looked up in legend; '.' is left alone."""
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch != ".":
                    self.put(x0 + dx, y0 + dy, legend[ch])

    def blit(self, other, x0, y0):
        """Draws every pixel of other that is not transparent."""
        for y in range(other.height):
            for x in range(other.width):
                if other.px[y][x] is not None:
                    self.put(x0 + x, y0 + y, other.px[y][x])

    def outline(self, colour, diagonal=False):
        """Colours every transparent pixel next to a drawn one: a border round the drawing."""
        steps = [(-1, 0), (1, 0), (0, -1), (0, 1)]
        if diagonal:
            steps += [(-1, -1), (1, -1), (-1, 1), (1, 1)]
        border = [(x, y) for y in range(self.height) for x in range(self.width)
                  if self.px[y][x] is None
                  and any(self.get(x + dx, y + dy) not in (None, colour) for dx, dy in steps)]
        for x, y in border:
            self.px[y][x] = colour

    def replace(self, old, new):
        for row in self.px:
            for x, value in enumerate(row):
                if value == old:
                    row[x] = new

    def rotated(self, quarter_turns):
        """A copy turned clockwise by quarter_turns times 90 degrees."""
        result = self
        for _ in range(quarter_turns % 4):
            turned = Canvas(result.height, result.width)
            for y in range(result.height):
                for x in range(result.width):
                    turned.px[x][result.height - 1 - y] = result.px[y][x]
            result = turned
        return result

    def mirrored(self):
        """A copy flipped left to right."""
        flipped = Canvas(self.width, self.height)
        flipped.px = [list(reversed(row)) for row in self.px]
        return flipped

    def text(self, x, y, string, colour, scale=1):
        """Writes string in the 5x7 font of font.py; returns the x after the last glyph."""
        from font import GLYPHS, ADVANCE
        for ch in string:
            rows = GLYPHS.get(ch.upper(), GLYPHS["?"])
            for dy, bits in enumerate(rows):
                for dx in range(5):
                    if bits & (0x10 >> dx):
                        for sy in range(scale):
                            for sx in range(scale):
                                self.put(x + dx * scale + sx, y + dy * scale + sy, colour)
            x += ADVANCE * scale
        return x


def greyed(canvas, background):
    """The disabled look of a toolbar image: the dark parts of the drawing in grey, each with a
    white shadow one pixel down and right; light parts sink into the background."""
    def ink(colour):
        r, g, b = colour
        return colour != background and 0.299 * r + 0.587 * g + 0.114 * b < 112
    grey = Canvas(canvas.width, canvas.height, background)
    marks = [(x, y) for y in range(canvas.height) for x in range(canvas.width)
             if ink(canvas.px[y][x])]
    marked = set(marks)
    for x, y in marks:
        if (x + 1, y + 1) not in marked:
            grey.put(x + 1, y + 1, WHITE)
    for x, y in marks:
        grey.put(x, y, GREY)
    return grey


def to_indexed(canvas, depth, masked):
    """Turns a canvas into palette indices for an image of the given depth.

    4-bit images use the standard palette; 8-bit images the standard palette followed by their
    other colours in the order they first appear; 1-bit images their two colours (black and white
    for cursors). With masked (cursors and icons), a transparent pixel is black under a set mask
    bit and an inverting one white under a set mask bit; without, neither may occur.
    """
    colours = []
    for row in canvas.px:
        for value in row:
            if value is not None and value != INVERT and value not in colours:
                colours.append(value)
    if depth == 1:
        palette = [BLACK, WHITE] if masked else sorted(colours, key=sum)
    elif depth == 4:
        palette = list(STANDARD_PALETTE)
    else:
        palette = list(STANDARD_PALETTE) + [c for c in colours if c not in STANDARD_PALETTE]
    if masked:
        for needed in (BLACK, WHITE):
            if needed not in palette:
                palette.append(needed)
    foreign = [c for c in colours if c not in palette]
    if foreign or len(palette) > (1 << depth):
        raise ValueError(f"colours {foreign or palette} do not fit a {depth}-bit palette")
    index = {c: i for i, c in reversed(list(enumerate(palette)))}
    pixels, mask = [], []
    for row in canvas.px:
        pixel_row, mask_row = [], []
        for value in row:
            if value is None or value == INVERT:
                if not masked:
                    raise ValueError("a bitmap has no transparent or inverting pixels")
                pixel_row.append(index[WHITE] if value == INVERT else index[BLACK])
                mask_row.append(1)
            else:
                pixel_row.append(index[value])
                mask_row.append(0)
        pixels.append(pixel_row)
        mask.append(mask_row)
    return Indexed(canvas.width, canvas.height, depth, palette, pixels, mask if masked else None)
