"""The bitmaps: one drawing function per name, each returning a canvas of the catalogue's size.

Bitmaps have no transparency: they are drawn on the button face colour, BACKGROUND, as a toolbar
shows them. The greyed twins (_MG, _G) are not drawn here: the generator derives each from its
original (canvas.greyed).
"""

import math

from canvas import (AQUA, BLACK, BLUE, GREEN, GREY, LIME, MAROON, NAVY, OLIVE, RED, SILVER, TEAL,
                    WHITE, YELLOW, Canvas, mix)
from shapes import (arrowhead, block_arrow, floppy, folder, magnifier, outlined, page)

BACKGROUND = SILVER


# -- scroll buttons ---------------------------------------------------------------------------

def _scroll_button(quarter_turns):
    """A 13 x 13 raised button with a black triangle; 0 quarter turns points it up."""
    c = Canvas(13, 13, BACKGROUND)
    c.bevel(0, 0, 12, 12)
    arrow = Canvas(13, 13)
    for i in range(4):
        arrow.line(6 - i, 4 + i, 6 + i, 4 + i, BLACK)
    c.blit(arrow.rotated(quarter_turns), 0, 0)
    return c


# -- coffee cups: three frames of steam rising -------------------------------------------------

def _coffee(frame):
    c = Canvas(32, 32, BACKGROUND)
    cup = Canvas(32, 32)
    cup.ellipse(14, 28, 12.5, 2.6, WHITE)                       # the saucer
    cup.region(lambda x, y: 28.5 <= y and ((x - 14) / 12.5) ** 2 + ((y - 28) / 2.6) ** 2 <= 1,
               SILVER)
    cup.ring(22.5, 19, 4.6, 2.4, WHITE)                         # the handle
    cup.polygon([(6, 14), (21, 14), (20, 24), (18, 27), (9, 27), (7, 24)], WHITE)
    cup.region(lambda x, y: x >= 17 and 15 <= y <= 26 and cup.px[y][x] == WHITE
               and (x - 6) ** 2 + (y - 14) ** 2 < 420, SILVER)  # the shaded side of the cup
    cup.ellipse(13.5, 14, 7.5, 1.8, MAROON)                     # the coffee
    cup.outline(BLACK)
    c.blit(cup, 0, 0)
    # Three wisps of steam, each a wave that moves up one third of a period a frame.
    for i, x0 in enumerate((10, 14, 18)):
        for y in range(2, 12):
            phase = 2 * math.pi * (y / 9.0 + frame / 3.0 + i / 4.0)
            x = round(x0 + 1.6 * math.sin(phase))
            c.put(x, y, WHITE if (y + frame) % 3 else GREY)
    return c


# -- the portrait -------------------------------------------------------------------------------

def ourhead():
    """Head and shoulders of a smiling person, drawn in 16 colours: a white face shaded in
    silver on its right, red stippled cheeks."""
    c = Canvas(74, 83, TEAL)
    head = Canvas(74, 83)
    head.ellipse(37, 91, 35, 22, NAVY)                             # shoulders in a navy shirt
    head.fill(30, 56, 44, 70, SILVER)                              # the neck, in shadow
    head.polygon([(29, 69), (45, 69), (37, 79)], WHITE)            # the open collar
    head.ellipse(37, 28, 24, 25, BLACK)                            # hair behind the face
    head.ellipse(17, 40, 4.5, 7, WHITE)                            # the ears
    head.ellipse(57, 40, 4.5, 7, SILVER)
    head.ellipse(37, 39, 19, 23, WHITE)                            # the face
    head.region(lambda x, y: head.px[y][x] == WHITE and y < 66
                and ((x - 34) / 19) ** 2 + ((y - 38) / 23) ** 2 > 1, SILVER)
    head.polygon([(17, 30), (20, 14), (37, 8), (54, 14), (57, 30), (50, 22), (37, 20),
                  (27, 24)], BLACK)                                # the fringe
    for cx in (26, 48):                                            # the cheeks
        head.region(lambda x, y, cx=cx: (x - cx) ** 2 + (y - 46) ** 2 < 12 and (x + y) % 2 == 0,
                    RED, (cx - 4, 42, cx + 4, 50))
    head.outline(BLACK)
    c.blit(head, 0, 0)
    for ex in (29, 45):                                            # eyes and brows
        c.ellipse(ex, 36, 5, 3, BLACK)
        c.ellipse(ex, 36, 4, 2, WHITE)
        c.ellipse(ex, 36, 1.8, 1.8, BLUE)
        c.put(ex, 36, BLACK)
        c.line(ex - 4, 31, ex + 4, 30 if ex < 37 else 31, BLACK)
        c.line(ex - 4, 30 if ex > 37 else 31, ex + 4, 31, BLACK)
    c.polyline([(37, 38), (35, 45), (39, 45)], MAROON)             # the nose
    c.arc(37, 44, 8, 30, 150, 1.6, RED)                            # the smile
    return c


# -- small glyphs shared by the list panes (16 x 15 cells) --------------------------------------

def _database(c, x, y, w=10, h=12, body=TEAL, top=AQUA):
    cx, rx = x + (w - 1) / 2, (w - 1) / 2
    piece = Canvas(c.width, c.height)
    piece.fill(x, y + 2, x + w - 1, y + h - 3, body)
    piece.ellipse(cx, y + h - 3, rx, 2, body)
    piece.ellipse(cx, y + 2, rx, 2, top)
    piece.outline(BLACK)
    c.blit(piece, 0, 0)


def _table(c, x, y, w, h, header=NAVY):
    c.fill(x, y, x + w - 1, y + h - 1, WHITE)
    c.fill(x, y, x + w - 1, y + 2, header)
    c.rect(x, y, x + w - 1, y + h - 1, BLACK)
    for gx in range(x + w // 3, x + w - 1, w // 3):
        c.line(gx, y + 3, gx, y + h - 1, GREY)
    for gy in range(y + 5, y + h - 1, 3):
        c.line(x + 1, gy, x + w - 2, gy, GREY)


def _cube(c, x, y, s=12):
    k = s / 12
    piece = Canvas(c.width, c.height)
    piece.polygon([(x, y + 3 * k), (x + 6 * k, y + 6 * k), (x + 6 * k, y + 12 * k),
                   (x, y + 9 * k)], YELLOW)
    piece.polygon([(x + 6 * k, y + 6 * k), (x + 12 * k, y + 3 * k), (x + 12 * k, y + 9 * k),
                   (x + 6 * k, y + 12 * k)], OLIVE)
    piece.polygon([(x, y + 3 * k), (x + 6 * k, y), (x + 12 * k, y + 3 * k),
                   (x + 6 * k, y + 6 * k)], WHITE)
    piece.outline(BLACK)
    c.blit(piece, 0, 0)


def _key(c, x, y):
    piece = Canvas(c.width, c.height)
    piece.ring(x + 3.5, y + 3.5, 3.5, 1.5, YELLOW)
    piece.fill(x + 6, y + 3, x + 13, y + 4, YELLOW)
    piece.fill(x + 10, y + 5, x + 10, y + 7, YELLOW)
    piece.fill(x + 12, y + 5, x + 13, y + 6, YELLOW)
    piece.outline(BLACK)
    c.blit(piece, 0, 0)


def _lock(c, x, y):
    c.ring(x + 5, y + 5, 4, 2.6, GREY)
    c.fill(x + 1, y + 6, x + 9, y + 12, YELLOW)
    c.rect(x + 1, y + 6, x + 9, y + 12, BLACK)
    c.fill(x + 5, y + 8, x + 5, y + 10, BLACK)


def _chain(c, x, y, colour=NAVY):
    for cx in (x + 4, x + 9):
        c.region(lambda px, py, cx=cx: abs(((px - cx) / 4) ** 2 + ((py - y - 4) / 2.6) ** 2 - 1)
                 < 0.45, colour, (cx - 5, y, cx + 5, y + 8))


def _star(c, cx, cy, r, body=YELLOW, edge=OLIVE):
    points = []
    for i in range(10):
        radius = r if i % 2 == 0 else r * 0.45
        a = -math.pi / 2 + i * math.pi / 5
        points.append((cx + radius * math.cos(a), cy + radius * math.sin(a)))
    piece = Canvas(c.width, c.height)
    piece.polygon(points, body)
    piece.outline(edge)
    c.blit(piece, 0, 0)


def _check(c, x, y):
    c.polyline([(x, y + 5), (x + 3, y + 8), (x + 10, y + 1)], GREEN)
    c.polyline([(x, y + 6), (x + 3, y + 9), (x + 10, y + 2)], GREEN)
    c.polyline([(x, y + 4), (x + 3, y + 7), (x + 10, y)], LIME)


def _cross(c, x, y, s=9, colour=RED, edge=MAROON):
    c.stroke(x, y, x + s, y + s, 3.4, edge)
    c.stroke(x + s, y, x, y + s, 3.4, edge)
    c.stroke(x, y, x + s, y + s, 1.8, colour)
    c.stroke(x + s, y, x, y + s, 1.8, colour)


def _picture(c, x, y, w, h):
    c.fill(x, y, x + w - 1, y + h - 1, AQUA)
    c.polygon([(x, y + h - 1), (x + w // 3, y + h // 2), (x + w - 1, y + h - 1)], GREEN)
    c.ellipse(x + w - 4, y + 3, 1.5, 1.5, YELLOW)
    c.rect(x, y, x + w - 1, y + h - 1, BLACK)


def _info(c, x, y):
    c.ellipse(x + 6, y + 6, 6, 6, BLUE)
    c.ring(x + 6, y + 6, 6.4, 5.6, NAVY)
    c.fill(x + 6, y + 5, x + 6, y + 9, WHITE)
    c.fill(x + 5, y + 5, x + 5, y + 5, WHITE)
    c.fill(x + 5, y + 9, x + 7, y + 9, WHITE)
    c.put(x + 6, y + 3, WHITE)


def _monitor(c, x, y):
    c.fill(x, y, x + 13, y + 9, SILVER)
    c.rect(x, y, x + 13, y + 9, BLACK)
    c.fill(x + 2, y + 2, x + 11, y + 7, NAVY)
    c.line(x + 3, y + 3, x + 6, y + 3, AQUA)
    c.fill(x + 5, y + 10, x + 8, y + 11, GREY)
    c.line(x + 3, y + 12, x + 10, y + 12, BLACK)


def _drive(c, x, y):
    c.fill(x, y + 3, x + 13, y + 9, SILVER)
    c.polygon([(x, y + 3), (x + 3, y), (x + 13, y), (x + 13, y + 3)], WHITE)
    c.polyline([(x, y + 3), (x + 3, y), (x + 13, y), (x + 13, y + 9), (x, y + 9), (x, y + 3),
                (x + 13, y + 3)], BLACK)
    c.put(x + 11, y + 6, LIME)
    c.line(x + 2, y + 7, x + 7, y + 7, GREY)


def _globe(c, x, y):
    cx, cy = x + 6, y + 6
    c.ellipse(cx, cy, 6, 6, BLUE)
    c.region(lambda px, py: ((px - cx + 1) / 3) ** 2 + ((py - cy + 2) / 2.5) ** 2 <= 1
             or ((px - cx - 3) / 2) ** 2 + ((py - cy - 3) / 2) ** 2 <= 1, GREEN,
             (x, y, x + 12, y + 12))
    c.ring(cx, cy, 6.4, 5.6, NAVY)


def _person(c, x, y, shirt=RED):
    piece = Canvas(c.width, c.height)
    piece.ellipse(x + 4, y + 3, 2.5, 2.8, YELLOW)
    piece.polygon([(x, y + 12), (x + 1, y + 7), (x + 7, y + 7), (x + 8, y + 12)], shirt)
    piece.outline(BLACK)
    c.blit(piece, 0, 0)


def _gear(c, cx, cy):
    def tooth(x, y):
        a = math.atan2(y - cy, x - cx)
        r = 5.6 if math.cos(8 * a) > 0.2 else 4.2
        return math.hypot(x - cx, y - cy) <= r
    c.region(tooth, GREY, (cx - 6, cy - 6, cx + 6, cy + 6))
    c.ring(cx, cy, 2.2, 0, SILVER)
    c.ring(cx, cy, 1.2, 0, BLACK)


def _trash(c, x, y):
    c.fill(x + 1, y + 3, x + 9, y + 12, GREY)
    c.rect(x + 1, y + 3, x + 9, y + 12, BLACK)
    for gx in (x + 3, x + 5, x + 7):
        c.line(gx, y + 5, gx, y + 10, SILVER)
    c.line(x, y + 2, x + 10, y + 2, BLACK)
    c.line(x + 4, y + 1, x + 6, y + 1, BLACK)


def _sort(c, x, y, up):
    if up:
        arrowhead(c, x + 6, y + 2, 0, -1, 7, 5, NAVY)
    else:
        arrowhead(c, x + 6, y + 10, 0, 1, 7, 5, NAVY)


# Each list-pane glyph draws into the 16 x 15 cell whose top-left corner is (x, y).
def _folder_glyph(open_):
    return lambda c, x, y: folder(c, x + 1, y + 2, 13, 11, open_=open_)


_PANE_GLYPHS = {
    "folder": _folder_glyph(False),
    "open folder": _folder_glyph(True),
    "document": lambda c, x, y: page(c, x + 3, y + 1, 10, 13),
    "text": lambda c, x, y: page(c, x + 3, y + 1, 10, 13, lines=GREY),
    "picture": lambda c, x, y: (page(c, x + 3, y + 1, 10, 13), _picture(c, x + 5, y + 6, 6, 5)),
    "database": lambda c, x, y: _database(c, x + 3, y + 1, 10, 13),
    "table": lambda c, x, y: _table(c, x + 1, y + 2, 14, 11),
    "object": lambda c, x, y: _cube(c, x + 2, y + 1, 12),
    "key": lambda c, x, y: _key(c, x + 1, y + 4),
    "lock": lambda c, x, y: _lock(c, x + 3, y + 1),
    "link": lambda c, x, y: _chain(c, x + 1, y + 3),
    "star": lambda c, x, y: _star(c, x + 7.5, y + 7.5, 6.5),
    "check": lambda c, x, y: _check(c, x + 2, y + 2),
    "cross": lambda c, x, y: _cross(c, x + 3, y + 3),
    "ascending": lambda c, x, y: _sort(c, x + 2, y + 3, True),
    "descending": lambda c, x, y: _sort(c, x + 2, y + 1, False),
    "info": lambda c, x, y: _info(c, x + 2, y + 1),
    "computer": lambda c, x, y: _monitor(c, x + 1, y + 1),
    "drive": lambda c, x, y: _drive(c, x + 1, y + 2),
    "globe": lambda c, x, y: _globe(c, x + 1, y + 1),
    "person": lambda c, x, y: _person(c, x + 4, y + 1),
    "group": lambda c, x, y: (_person(c, x + 6, y + 1, BLUE), _person(c, x + 1, y + 2)),
    "gear": lambda c, x, y: _gear(c, x + 7, y + 7),
    "trash": lambda c, x, y: _trash(c, x + 2, y + 1),
}


def _tree_lines(up, down, right, box=None):
    """A tree connector in a 16 x 15 cell: dotted lines from the centre up, down and to the
    right, and a plus or minus box on the centre."""
    def draw(c, x, y):
        cx, cy = x + 7, y + 7
        if up:
            c.line(cx, y, cx, cy, GREY, pattern="10")
        if down:
            c.line(cx, cy, cx, y + 14, GREY, pattern="10")
        if right:
            c.line(cx, cy, x + 15, cy, GREY, pattern="10")
        if box is not None:
            c.fill(cx - 4, cy - 4, cx + 4, cy + 4, WHITE)
            c.rect(cx - 4, cy - 4, cx + 4, cy + 4, GREY)
            c.line(cx - 2, cy, cx + 2, cy, BLACK)
            if box == "+":
                c.line(cx, cy - 2, cx, cy + 2, BLACK)
    return draw


def _strip(width, height, glyphs):
    c = Canvas(width, height, BACKGROUND)
    cell = width // len(glyphs)
    for i, glyph in enumerate(glyphs):
        glyph(c, i * cell, 0)
    return c


LIST_PANE = ["folder", "open folder", "document", "text", "picture", "database", "table",
             "object", "key", "lock", "link", "star", "check", "cross", "ascending",
             "descending", "info"]

TREE_LIST_PANE = [
    _tree_lines(False, False, False), _tree_lines(True, True, False),
    _tree_lines(True, True, True), _tree_lines(True, False, True),
    _tree_lines(False, False, False, "+"), _tree_lines(False, False, False, "-"),
    _tree_lines(True, True, True, "+"), _tree_lines(True, True, True, "-"),
    _tree_lines(True, False, True, "+"), _tree_lines(True, False, True, "-"),
] + [_PANE_GLYPHS[name] for name in ("folder", "open folder", "document", "database", "table",
                                     "object", "key", "computer", "drive", "globe", "person",
                                     "group", "gear", "trash")]


# -- the HTML editor's toolbar strip: twelve 16 x 16 glyphs in 8 bits --------------------------

_LETTERS = {
    "bold": ["#######..",
             ".##...##.",
             ".##...##.",
             ".##...##.",
             ".######..",
             ".##...##.",
             ".##....##",
             ".##....##",
             ".##...##.",
             "#######.."],
    "italic": ["...#####",
               ".....##.",
               ".....##.",
               "....##..",
               "....##..",
               "...##...",
               "...##...",
               "..##....",
               "..##....",
               "#####..."],
    "underline": ["###...###",
                  ".#.....#.",
                  ".#.....#.",
                  ".#.....#.",
                  ".#.....#.",
                  ".#.....#.",
                  ".#.....#.",
                  "..#...#..",
                  "...###...",
                  ".........",
                  "#########"],
}

_DIGITS = {"1": [".#.", "##.", ".#.", ".#.", "###"],
           "2": ["##.", "..#", ".#.", "#..", "###"],
           "3": ["##.", "..#", ".#.", "..#", "##."]}

_INK = (16, 16, 64)


def _html_glyphs():
    def letter(name, x0, y0):
        return lambda c, x, y: c.pixmap(x + x0, y + y0, _LETTERS[name], {"#": _INK})

    def aligned(kind):
        def draw(c, x, y):
            for i, row in enumerate(range(3, 15, 2)):
                length = 12 if i % 2 == 0 else 8
                left = {"left": 2, "centre": 2 + (12 - length) // 2, "right": 2 + 12 - length}[kind]
                c.line(x + left, y + row, x + left + length - 1, y + row, _INK)
        return draw

    def bullets(c, x, y):
        for row in (3, 8, 13):
            c.fill(x + 2, y + row - 1, x + 3, y + row, (200, 0, 0))
            c.line(x + 6, y + row, x + 13, y + row, _INK)

    def numbers(c, x, y):
        for digit, row in zip("123", (1, 6, 11)):
            c.pixmap(x + 1, y + row, _DIGITS[digit], {"#": (200, 0, 0)})
            c.line(x + 6, y + row + 2, x + 14, y + row + 2, _INK)

    def link(c, x, y):
        for cx, colour in ((5.5, (0, 64, 192)), (10.5, (64, 128, 255))):
            c.region(lambda px, py, cx=cx: abs(((px - x - cx) / 4.2) ** 2
                                               + ((py - y - 8) / 2.8) ** 2 - 1) < 0.42,
                     colour, (x, y + 4, x + 15, y + 12))

    def picture(c, x, y):
        for row in range(2, 14):                                # a sky shading downwards
            c.line(x + 1, y + row, x + 14, y + row, mix((64, 128, 255), (200, 232, 255),
                                                        (row - 2) / 11))
        c.polygon([(x + 1, y + 13), (x + 6, y + 7), (x + 10, y + 11), (x + 12, y + 9),
                   (x + 14, y + 13)], (32, 144, 32))
        c.ellipse(x + 11, y + 5, 1.6, 1.6, (255, 224, 0))
        c.rect(x, y + 1, x + 15, y + 14, _INK)

    def table(c, x, y):
        _table(c, x + 1, y + 2, 14, 12, header=(64, 96, 192))

    def rule(c, x, y):
        c.line(x + 2, y + 3, x + 11, y + 3, GREY)
        for i, shade in enumerate(((96, 96, 96), (160, 160, 160), (232, 232, 232))):
            c.line(x + 1, y + 7 + i, x + 14, y + 7 + i, shade)
        c.line(x + 2, y + 12, x + 9, y + 12, GREY)

    return [letter("bold", 3, 3), letter("italic", 4, 3), letter("underline", 3, 2),
            aligned("left"), aligned("centre"), aligned("right"), bullets, numbers, link,
            picture, table, rule]


# -- toolbar images: 26 x 24 --------------------------------------------------------------------

TOOL_W, TOOL_H = 26, 24


def _tool(draw):
    def make():
        c = Canvas(TOOL_W, TOOL_H, BACKGROUND)
        draw(c)
        return c
    return make


def _outlined_on(c, draw, edge=BLACK):
    c.blit(outlined(c.width, c.height, draw, edge=edge), 0, 0)


def _pencil(c, tip_x, tip_y, length, width=4.0):
    """A yellow pencil pointing down to the left, its lead at the tip."""
    d = 1 / math.sqrt(2)
    end_x, end_y = tip_x + length * d, tip_y - length * d
    wood_x, wood_y = tip_x + 4 * d * 1.2, tip_y - 4 * d * 1.2

    def draw(piece, _body):
        piece.stroke(wood_x, wood_y, end_x - 2, end_y + 2, width, YELLOW)
        piece.stroke(end_x - 2, end_y + 2, end_x, end_y, width, RED)
        half = width / 2 * d
        piece.polygon([(tip_x, tip_y), (wood_x - half, wood_y - half),
                       (wood_x + half, wood_y + half)], WHITE)
    _outlined_on(c, draw)
    c.put(tip_x, tip_y, BLACK)
    c.put(tip_x + 1, tip_y - 1, BLACK)


def _go(dx, dy):
    tip = {(-1, 0): (4, 11), (1, 0): (21, 11), (0, -1): (12, 3), (0, 1): (12, 20)}[(dx, dy)]
    return _tool(lambda c: _outlined_on(
        c, lambda piece, _b: block_arrow(piece, tip[0], tip[1], dx, dy, 17, 8, 7, 2.6, GREEN)))


def _add_point(c):
    points = [(4, 18), (9, 8), (15, 14), (21, 5)]
    c.polyline(points, BLACK)
    for x, y in points[:-1]:
        c.fill(x - 1, y - 1, x + 1, y + 1, WHITE)
        c.rect(x - 1, y - 1, x + 1, y + 1, BLACK)
    c.fill(16, 17, 23, 18, RED)
    c.fill(19, 14, 20, 21, RED)


def _copy(c):
    page(c, 4, 2, 11, 14, lines=NAVY)
    page(c, 10, 7, 12, 15, lines=NAVY)


def _cut(c):
    c.stroke(8, 2, 15, 14, 1.6, BLACK)
    c.stroke(17, 2, 10, 14, 1.6, BLACK)
    c.put(12, 9, SILVER)
    for cx in (8.5, 16.5):
        c.ring(cx, 17.5, 3.6, 1.9, RED)


def _delete(c):
    _cross(c, 6, 4, 13)


def _draw_arc(c):
    c.arc(12.5, 16, 9, 180, 360, 1.8, BLACK)
    for x in (3, 21):
        c.fill(x, 16, x + 1, 17, NAVY)


def _draw_circle(c):
    c.ring(12.5, 11.5, 8.6, 7.4, BLACK)


def _draw_line(c):
    c.stroke(5, 19, 20, 4, 1.6, BLACK)


def _draw_polyline(c):
    points = [(4, 18), (9, 5), (14, 15), (21, 4)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        c.stroke(x0, y0, x1, y1, 1.6, BLACK)


def _draw_rect(c):
    c.rect(5, 5, 20, 18, BLACK)
    c.rect(6, 6, 19, 17, BLACK)


def _edit(c):
    _pencil(c, 5, 19, 19)


def _empty(c):
    c.rect(4, 3, 21, 20, GREY)
    for x in range(4, 22, 2):
        c.put(x, 3, BACKGROUND)
        c.put(x + 1, 20, BACKGROUND)
    for y in range(3, 21, 2):
        c.put(4, y + 1, BACKGROUND)
        c.put(21, y, BACKGROUND)


def _filter(c):
    _outlined_on(c, lambda p, _b: p.polygon(
        [(4, 4), (21, 4), (14, 11), (14, 19), (11, 21), (11, 11)], TEAL))
    c.line(6, 5, 19, 5, AQUA)


def _find(c):
    magnifier(c, 10, 9, 5.5, handle_length=8)


def _find_next(c):
    magnifier(c, 9, 8, 5, handle_length=5)
    _outlined_on(c, lambda p, _b: block_arrow(p, 23, 17, 1, 0, 9, 4, 4, 1.2, NAVY))


def _new(c):
    page(c, 7, 3, 13, 18)
    _star(c, 7, 5, 4)


def _open_file(c):
    folder(c, 3, 5, 18, 14, open_=True)


def _paste(c):
    c.fill(4, 4, 16, 20, OLIVE)
    c.rect(4, 4, 16, 20, BLACK)
    c.fill(8, 2, 12, 5, GREY)
    c.rect(8, 2, 12, 5, BLACK)
    page(c, 11, 8, 11, 14, lines=NAVY)


def _print(c):
    page(c, 7, 2, 12, 9, fold=2)
    c.fill(3, 10, 22, 18, SILVER)
    c.fill(3, 16, 22, 18, GREY)
    c.rect(3, 10, 22, 18, BLACK)
    c.fill(7, 16, 18, 21, WHITE)
    c.rect(7, 16, 18, 21, BLACK)
    c.line(9, 18, 16, 18, GREY)
    c.put(20, 12, LIME)


def _save(c):
    floppy(c, 4, 3, 17)


def _save_as(c):
    floppy(c, 2, 2, 15)
    _pencil(c, 13, 21, 12, 3.2)


def _sort_tool(c):
    c.text(4, 2, "A", NAVY)
    c.text(4, 13, "Z", NAVY)
    c.line(17, 3, 17, 15, BLACK)
    arrowhead(c, 17, 20, 0, 1, 5, 3.5, BLACK)


def _undo(c):
    c.arc(13.5, 13, 6.5, 180, 30, 2.4, NAVY)
    arrowhead(c, 7, 19, 0, 1, 6, 4, NAVY)


DRAWINGS = {
    "BUTTON_SCROLLUP": lambda: _scroll_button(0),
    "BUTTON_SCROLLRIGHT": lambda: _scroll_button(1),
    "BUTTON_SCROLLDOWN": lambda: _scroll_button(2),
    "BUTTON_SCROLLLEFT": lambda: _scroll_button(3),
    "COFFEE_A": lambda: _coffee(0),
    "COFFEE_B": lambda: _coffee(1),
    "COFFEE_C": lambda: _coffee(2),
    "HTML_EDIT_TOOLICONS": lambda: _strip(192, 16, _html_glyphs()),
    "LISTPANEICONS": lambda: _strip(272, 15, [_PANE_GLYPHS[n] for n in LIST_PANE]),
    "TREELISTPANEICONS": lambda: _strip(384, 15, TREE_LIST_PANE),
    "OURHEAD": ourhead,
    "TOOL_RADIO_BACKGROUND": lambda: _checkerboard(8, 8),
    "TOOL_ADD_POINT_M": _tool(_add_point),
    "TOOL_COPY_M": _tool(_copy),
    "TOOL_CUT_M": _tool(_cut),
    "TOOL_DELETE_M": _tool(_delete),
    "TOOL_DRAW_ARC_M": _tool(_draw_arc),
    "TOOL_DRAW_CIRCLE_M": _tool(_draw_circle),
    "TOOL_DRAW_LINE_M": _tool(_draw_line),
    "TOOL_DRAW_POLYLINE_M": _tool(_draw_polyline),
    "TOOL_DRAW_RECT_M": _tool(_draw_rect),
    "TOOL_EDIT_M": _tool(_edit),
    "TOOL_EMPTY_M": _tool(_empty),
    "TOOL_FILTER_M": _tool(_filter),
    "TOOL_FIND_M": _tool(_find),
    "TOOL_FINDNEXT_M": _tool(_find_next),
    "TOOL_GOBACK_M": _go(-1, 0),
    "TOOL_GODOWN_M": _go(0, 1),
    "TOOL_GOFORWARD_M": _go(1, 0),
    "TOOL_GOUP_M": _go(0, -1),
    "TOOL_NEW_M": _tool(_new),
    "TOOL_OPEN_FILE_M": _tool(_open_file),
    "TOOL_PASTE_M": _tool(_paste),
    "TOOL_PRINT_M": _tool(_print),
    "TOOL_SAVE_M": _tool(_save),
    "TOOL_SAVEAS_M": _tool(_save_as),
    "TOOL_SORT_M": _tool(_sort_tool),
    "TOOL_UNDO_M": _tool(_undo),
}


def _checkerboard(width, height):
    """The halftone behind a pressed radio tool: white and button face, pixel by pixel."""
    c = Canvas(width, height, BACKGROUND)
    for y in range(height):
        for x in range(width):
            if (x + y) % 2 == 0:
                c.put(x, y, WHITE)
    return c
