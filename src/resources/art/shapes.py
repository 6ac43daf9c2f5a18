"""Drawing pieces shared by the cursors, bitmaps and icons: arrows, pages, folders and the like.

Each function draws onto a canvas at a given place and size, so one piece serves a 16-pixel list
icon and a 26 x 24 toolbar image alike.
"""

import math

from canvas import (BLACK, GREY, NAVY, OLIVE, SILVER, WHITE, YELLOW, Canvas)


def arrowhead(c, tip_x, tip_y, dx, dy, length, half_width, colour):
    """A filled triangle whose point is at the tip and which points along (dx, dy)."""
    norm = math.hypot(dx, dy)
    ux, uy = dx / norm, dy / norm
    bx, by = tip_x - ux * length, tip_y - uy * length
    c.polygon([(tip_x, tip_y), (bx - uy * half_width, by + ux * half_width),
               (bx + uy * half_width, by - ux * half_width)], colour)


def block_arrow(c, tip_x, tip_y, dx, dy, length, head, half_width, shaft, colour):
    """An arrow of one colour: a head of the given length and half width, then a shaft of the
    given half width reaching length pixels back from the tip."""
    norm = math.hypot(dx, dy)
    ux, uy = dx / norm, dy / norm
    arrowhead(c, tip_x, tip_y, ux, uy, head, half_width, colour)
    bx, by = tip_x - ux * (head - 0.5), tip_y - uy * (head - 0.5)
    ex, ey = tip_x - ux * length, tip_y - uy * length
    c.polygon([(bx - uy * shaft, by + ux * shaft), (bx + uy * shaft, by - ux * shaft),
               (ex + uy * shaft, ey - ux * shaft), (ex - uy * shaft, ey + ux * shaft)], colour)


def outlined(width, height, draw, body=WHITE, edge=BLACK, diagonal=False):
    """A transparent canvas on which draw(canvas, body) has drawn, bordered in the edge colour:
    the white-with-black-rim look of a monochrome cursor."""
    piece = Canvas(width, height)
    draw(piece, body)
    piece.outline(edge, diagonal)
    return piece


def page(c, x, y, w, h, paper=WHITE, edge=BLACK, fold=3, lines=None):
    """A sheet of paper with its top-right corner folded down; lines, when given, is the colour
    of the text lines written on it."""
    right, bottom = x + w - 1, y + h - 1
    for row in range(y, bottom + 1):
        c.line(x, row, right - fold + (row - y) if row < y + fold else right, row, paper)
    c.line(x, y, right - fold, y, edge)
    c.line(right - fold, y, right, y + fold, edge)
    c.line(right, y + fold, right, bottom, edge)
    c.line(x, bottom, right, bottom, edge)
    c.line(x, y, x, bottom, edge)
    c.line(right - fold, y, right - fold, y + fold, edge)
    c.line(right - fold, y + fold, right, y + fold, edge)
    if lines is not None:
        for ly in range(y + 3, bottom - 1, 2):
            c.line(x + 2, ly, right - 2 - (fold if ly < y + fold + 1 else 0), ly, lines)


def folder(c, x, y, w, h, open_=False, body=YELLOW, shade=OLIVE, edge=BLACK):
    """A file folder with a tab; an open one shows its front flap tilted forward."""
    right, bottom = x + w - 1, y + h - 1
    tab = max(3, w // 3)
    c.fill(x + 1, y, x + tab, y + 1, body)
    c.line(x + 1, y, x + tab, y, edge)
    c.line(x, y + 1, x, bottom, edge)
    c.line(x + tab + 1, y + 1, right - 1, y + 1, edge)
    c.put(x + tab + 1, y + 1, edge)
    c.fill(x + 1, y + 2, right - 1, bottom - 1, body)
    c.line(right, y + 2, right, bottom, edge)
    c.line(x, bottom, right, bottom, edge)
    c.line(x + 1, y + 2, right - 1, y + 2, WHITE)
    if open_:
        top = y + h // 3 + 1
        flap = [(x, bottom), (x + 3, top), (right + 2, top), (right - 1, bottom)]
        c.polygon(flap, shade)
        c.polygon([(x + 1, bottom - 1), (x + 3.5, top + 1), (right + 0.5, top + 1),
                   (right - 1.5, bottom - 1)], body)
        c.polyline([(x, bottom), (x + 3, top), (right + 2, top), (right - 1, bottom)], edge)
        c.line(x, bottom, right - 1, bottom, edge)


def floppy(c, x, y, s, body=NAVY, label=WHITE, shutter=SILVER, edge=BLACK):
    """A diskette seen from the front, s pixels square."""
    right, bottom = x + s - 1, y + s - 1
    c.fill(x, y, right, bottom, body)
    c.rect(x, y, right, bottom, edge)
    # the label at the top and the metal shutter at the bottom
    c.fill(x + 2, y + 1, right - 2, y + s // 2 - 1, label)
    for ly in range(y + 3, y + s // 2 - 1, 2):
        c.line(x + 3, ly, right - 3, ly, GREY)
    c.fill(x + s // 4 + 1, bottom - s // 3 + 1, right - s // 4, bottom - 1, shutter)
    c.fill(right - s // 4 - 2, bottom - s // 3 + 2, right - s // 4 - 1, bottom - 2, body)


def magnifier(c, cx, cy, r, glass=(0, 255, 255), rim=BLACK, handle=BLACK, handle_length=None):
    """A magnifying glass: a lens of radius r centred on (cx, cy) with its handle to the
    lower right."""
    c.ellipse(cx, cy, r, r, glass)
    c.ring(cx, cy, r + 0.5, r - 0.6, rim)
    c.put(int(cx - r / 2), int(cy - r / 2), WHITE)
    length = handle_length or r + 2
    d = (r + 0.5) / math.sqrt(2)
    c.stroke(cx + d, cy + d, cx + d + length / math.sqrt(2), cy + d + length / math.sqrt(2),
             2.2, handle)


def plus_badge(c, x, y, size=7, paper=WHITE, edge=BLACK):
    """The small boxed plus sign that marks a copy."""
    c.fill(x, y, x + size - 1, y + size - 1, paper)
    c.rect(x, y, x + size - 1, y + size - 1, edge)
    mid = size // 2
    c.line(x + 2, y + mid, x + size - 3, y + mid, edge)
    c.line(x + mid, y + 2, x + mid, y + size - 3, edge)
