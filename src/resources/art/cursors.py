"""The cursors: one drawing function per group name, each returning a 32 x 32 canvas.

Monochrome cursors are white shapes with a black rim, so they show on light and dark screens
alike; the hot spot of each (catalogue.txt) is the pixel the drawing points with: the tip of an
arrow, the end of a finger, the centre of a target or a scroll marker.
"""

import math

from canvas import (BLACK, GREEN, GREY, INVERT, LIME, MAROON, OLIVE, RED, SILVER, WHITE,
                    Canvas, mix)
from shapes import arrowhead, block_arrow, outlined, page, plus_badge

SIZE = 32

# The usual arrow pointer; its tip is the top-left pixel.
POINTER = [
    "K...........",
    "KK..........",
    "KWK.........",
    "KWWK........",
    "KWWWK.......",
    "KWWWWK......",
    "KWWWWWK.....",
    "KWWWWWWK....",
    "KWWWWWWWK...",
    "KWWWWWWWWK..",
    "KWWWWWKKKKK.",
    "KWWKWWK.....",
    "KWK.KWWK....",
    "KK..KWWK....",
    "K....KWWK...",
    ".....KWWK...",
    "......KWWK..",
    "......KWWK..",
    ".......KK...",
]
MONO = {"K": BLACK, "W": WHITE}


def _plain(colour):
    return lambda t: colour


# -- brushes: coloured, bristles at the hot spot in the top-left corner ---------------------------

def _brush(bristle, bristle_shade, ferrule=SILVER, ferrule_shade=GREY,
           handle=OLIVE, handle_shade=OLIVE):
    """A paint brush lying on the diagonal, its bristle tip at (0, 0). Bristles and handle are
    a colour each, lit and shaded side, or a function of the distance t from the tip."""
    c = Canvas(SIZE, SIZE)
    root2 = math.sqrt(2)
    bristle, bristle_shade, handle, handle_shade = (
        part if callable(part) else _plain(part)
        for part in (bristle, bristle_shade, handle, handle_shade))

    def paint(x, y):
        t, s = (x + y) / root2, (x - y) / root2
        if t < 12:
            half, colour = 0.6 + t * 0.22, bristle(t) if s < 0.8 else bristle_shade(t)
        elif t < 17:
            half, colour = 2.9, ferrule if s < 1 else ferrule_shade
        else:
            half, colour = 2.1 - (t - 17) * 0.03, handle(t) if s < 0.5 else handle_shade(t)
        return colour if abs(s) <= half and t <= 38 else None

    for y in range(SIZE):
        for x in range(SIZE):
            c.px[y][x] = paint(x, y)
    c.outline(BLACK)
    return c


def brush_gray():
    return _brush(SILVER, GREY)


def brush_green():
    return _brush(LIME, GREEN)


def brush_red():
    return _brush(RED, MAROON)


def brush_yellow():
    # 8 bits a pixel: the bristles shade from bright yellow at the tip to ochre at the ferrule,
    # and the wooden handle darkens towards its end.
    return _brush(lambda t: mix((255, 255, 96), (240, 200, 0), t / 12),
                  lambda t: mix((224, 200, 0), (176, 128, 0), t / 12),
                  ferrule=(208, 208, 216), ferrule_shade=(128, 128, 144),
                  handle=lambda t: mix((176, 112, 48), (112, 64, 24), (t - 17) / 21),
                  handle_shade=lambda t: mix((128, 80, 32), (80, 40, 16), (t - 17) / 21))


# -- targets ----------------------------------------------------------------------------------

def connect():
    """A ring with four arms round the hot spot and a chain link below right: join two items."""
    def draw(c, body):
        c.ring(16, 16, 4.5, 2.6, body)
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            c.line(16 + 7 * dx, 16 + 7 * dy, 16 + 12 * dx, 16 + 12 * dy, body)
        c.ring(23.5, 26, 3.2, 1.6, body)
        c.ring(27.5, 26, 3.2, 1.6, body)
    c = outlined(SIZE, SIZE, draw)
    c.put(16, 16, BLACK)
    return c


def invertingcrosshair():
    """Two hair lines that invert whatever lies under them, open round the centre."""
    c = Canvas(SIZE, SIZE)
    cx, cy = 15, 16
    for d in range(3, 16):
        c.put(cx, cy - d, INVERT)
        c.put(cx, cy + d, INVERT)
        c.put(cx - d, cy, INVERT)
        c.put(cx + d, cy, INVERT)
    c.put(cx, cy, INVERT)
    return c


def nono():
    """A no-entry sign: a ring with a bar from top left to bottom right."""
    def draw(c, body):
        c.ring(15, 15, 11.5, 7.8, body)
        c.stroke(8.2, 8.2, 21.8, 21.8, 3.6, body)
    return outlined(SIZE, SIZE, draw, body=BLACK, edge=WHITE)


# -- hands ------------------------------------------------------------------------------------

def hand():
    """An open hand, fingers up, the tip of the first finger at the hot spot (8, 1)."""
    def draw(c, body):
        for left, top in ((7, 2), (11, 3), (15, 4), (19, 7)):   # four fingers, one gap apart
            c.fill(left, top, left + 2, 14, body)
        c.fill(7, 12, 21, 22, body)                             # the palm
        c.polygon([(2, 12), (4, 11), (7, 15), (7, 22), (5, 19)], body)   # the thumb
        c.fill(9, 23, 19, 27, body)                             # the wrist
    c = outlined(SIZE, SIZE, draw)
    for x in (10, 14, 18):                                      # the lines between the fingers
        c.line(x, 12, x, 14, BLACK)
    return c


def pointinghand():
    """A hand pointing up with its first finger, the finger's tip at the hot spot (12, 5)."""
    def draw(c, body):
        c.fill(11, 6, 13, 16, body)                             # the pointing finger
        for left, top in ((15, 12), (18, 13), (21, 14)):        # the curled fingers
            c.fill(left, top, left + 1, 17, body)
        c.fill(11, 16, 22, 25, body)                            # the palm
        c.polygon([(6, 15), (8, 14), (11, 18), (11, 24), (9, 21)], body)   # the thumb
        c.fill(13, 26, 21, 29, body)                            # the wrist
    c = outlined(SIZE, SIZE, draw)
    for x in (14, 17, 20):
        c.line(x, 15, x, 17, BLACK)
    return c


# -- scrolling ----------------------------------------------------------------------------------

_COMPASS = {"N": (0, -1), "S": (0, 1), "E": (1, 0), "W": (-1, 0)}


def _scroll(directions):
    """A ring round the hot spot (15, 12) with a black arrow in each direction of the cursor's
    name: N, S, E, W and their pairs; black on a white rim, like the other pan cursors."""
    cx, cy = 15, 12

    def draw(c, body):
        c.ring(cx, cy, 3.5, 2.0, body)
        for dx, dy in directions:
            norm = math.hypot(dx, dy)
            ux, uy = dx / norm, dy / norm
            arrowhead(c, cx + 12 * ux, cy + 12 * uy, ux, uy, 6, 5, body)
    c = outlined(SIZE, SIZE, draw, body=BLACK, edge=WHITE)
    c.put(cx, cy, BLACK)
    return c


def _scroll_named(letters):
    if letters in ("NE", "NW", "SE", "SW"):           # a diagonal: one arrow between two points
        (ax, ay), (bx, by) = _COMPASS[letters[0]], _COMPASS[letters[1]]
        return lambda: _scroll([(ax + bx, ay + by)])
    return lambda: _scroll([_COMPASS[ch] for ch in letters])


# -- split bars -------------------------------------------------------------------------------

def splitns():
    """Two horizontal bars with arrows up and down: move a split between top and bottom."""
    def draw(c, body):
        c.fill(1, 15, 23, 15, body)
        c.fill(1, 19, 23, 19, body)
        block_arrow(c, 12, 5, 0, -1, 9, 5, 4, 0.5, body)
        block_arrow(c, 12, 29, 0, 1, 9, 5, 4, 0.5, body)
    return outlined(SIZE, SIZE, draw)


def splitwe():
    """Two vertical bars with arrows left and right: move a split between left and right."""
    def draw(c, body):
        c.fill(13, 1, 13, 23, body)
        c.fill(17, 1, 17, 23, body)
        block_arrow(c, 3, 12, -1, 0, 9, 5, 4, 0.5, body)
        block_arrow(c, 27, 12, 1, 0, 9, 5, 4, 0.5, body)
    return outlined(SIZE, SIZE, draw)


# -- drag and drop: the pointer with what it carries --------------------------------------------

def _scroll_mark(c):
    """A small up-and-down arrow at the top right: the window scrolls while dragging."""
    def draw(piece, body):
        block_arrow(piece, 26, 1, 0, -1, 6, 3, 3, 0.5, body)
        block_arrow(piece, 26, 12, 0, 1, 6, 3, 3, 0.5, body)
    c.blit(outlined(SIZE, SIZE, draw), 0, 0)


def _drag(tip_x, tip_y, pages, copy, scroll):
    """The arrow pointer, its tip at the hot spot, dragging one page or a stack of them; a copy
    shows a plus sign."""
    c = Canvas(SIZE, SIZE)
    if pages == 1:
        page(c, 14, 16, 10, 13, lines=BLACK)
    else:
        for i in range(3):
            page(c, 15 + 2 * i, 13 + 2 * i, 9, 11, lines=BLACK if i == 2 else None)
    c.pixmap(tip_x, tip_y, POINTER, MONO)
    if copy:
        plus_badge(c, 24, 24)
    if scroll:
        _scroll_mark(c)
    return c


def _copy_side(sign):
    """A block arrow pointing left (sign -1) or right (+1), its tip at the hot spot (15, 12),
    with the plus sign of a copy beside its shaft."""
    def draw(c, body):
        block_arrow(c, 15, 12, sign, 0, 14, 6, 6, 2, body)
    c = outlined(SIZE, SIZE, draw)
    plus_badge(c, 22 if sign < 0 else 2, 19)
    return c


DRAWINGS = {
    "BRUSH_GRAY": brush_gray,
    "BRUSH_GREEN": brush_green,
    "BRUSH_RED": brush_red,
    "BRUSH_YELLOW": brush_yellow,
    "CONNECT": connect,
    "COPY_LEFT_CURSOR": lambda: _copy_side(-1),
    "COPY_RIGHT_CURSOR": lambda: _copy_side(1),
    "HAND": hand,
    "INVERTINGCROSSHAIR": invertingcrosshair,
    "MULTIDOCCOPY": lambda: _drag(9, 9, 3, True, False),
    "MULTIDOCCOPYSCROLL": lambda: _drag(9, 9, 3, True, True),
    "MULTIDOCMOVE": lambda: _drag(9, 9, 3, False, False),
    "MULTIDOCMOVESCROLL": lambda: _drag(9, 9, 3, False, True),
    "NONO": nono,
    "POINTINGHAND": pointinghand,
    "SINGLEDOCCOPY": lambda: _drag(5, 9, 1, True, False),
    "SINGLEDOCCOPYSCROLL": lambda: _drag(5, 9, 1, True, True),
    "SINGLEDOCMOVE": lambda: _drag(5, 9, 1, False, False),
    "SINGLEDOCMOVESCROLL": lambda: _drag(5, 9, 1, False, True),
    "SPLITNS": splitns,
    "SPLITWE": splitwe,
}
for _letters in ("N", "S", "E", "W", "NE", "NW", "SE", "SW", "NS", "WE", "NSWE"):
    DRAWINGS["SCROLL" + _letters] = _scroll_named(_letters)
