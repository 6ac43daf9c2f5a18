"""The icons: one drawing function per group name, taking the image's size in pixels.

A group with images of two sizes draws both from one function, scaled, so the small image is the
large one's likeness; outside the drawing an icon is transparent.
"""

import math

from canvas import (AQUA, BLACK, GREY, NAVY, SILVER, TEAL, WHITE, YELLOW, Canvas, mix)


def balloon(size):
    """A speech balloon with three lines of text and its tail down to the left."""
    c = Canvas(size, size)
    c.polygon([(7, 20), (5, 29), (14, 21)], WHITE)
    c.ellipse(15.5, 12, 14.5, 10, WHITE)
    c.outline(BLACK)
    for y, right in ((8, 24), (12, 26), (16, 20)):
        c.line(8, y, right, y, GREY)
    return c


def appicon_a(size):
    """A database drum: three stacked discs of a cylinder, lit from the left."""
    c = Canvas(size, size)
    left, right, rx, ry = 4, 27, 11.5, 4
    cx = (left + right) / 2
    c.fill(left, 7, right, 25, TEAL)
    c.fill(left, 7, left + 6, 25, AQUA)
    c.ellipse(cx, 25, rx, ry, TEAL)
    for y in (13, 19):                       # the seams between the discs
        c.region(lambda x, yy, y=y: abs(((x - cx) / rx) ** 2 + ((yy - y) / ry) ** 2 - 1) < 0.18
                 and yy >= y, NAVY, (left, y, right, y + ry))
    c.ellipse(cx, 7, rx, ry, AQUA)
    c.ellipse(cx, 7, rx - 3, ry - 1.5, WHITE)
    c.outline(BLACK)
    c.put(int(cx) + 6, 24, YELLOW)           # a lamp on the front
    c.put(int(cx) + 7, 24, YELLOW)
    return c


def _sphere(c, cx, cy, r, light, dark, highlight):
    """A shaded ball lit from the top left: 8-bit shading from light to dark."""
    def shade(x, y):
        return math.hypot(x - cx, y - cy) <= r
    for y in range(c.height):
        for x in range(c.width):
            if shade(x, y):
                d = math.hypot(x - (cx - r * 0.4), y - (cy - r * 0.4)) / (1.5 * r)
                c.px[y][x] = mix(light, dark, min(1.0, d))
    c.ellipse(cx - r * 0.4, cy - r * 0.45, max(0.8, r * 0.22), max(0.6, r * 0.15), highlight)


def appicon_b(size):
    """A blue globe with its meridian and equator."""
    c = Canvas(size, size)
    k = size / 32
    cx = cy = (size - 1) / 2
    r = 14.5 * k
    _sphere(c, cx, cy, r, (176, 216, 255), (0, 32, 128), WHITE)
    line = (16, 64, 160)
    c.region(lambda x, y: abs(math.hypot((x - cx) / (r * 0.45), (y - cy) / r) - 1) < 0.09 / k
             and math.hypot(x - cx, y - cy) < r, line)
    c.region(lambda x, y: abs(y - cy) < 0.5 and abs(x - cx) < r, line)
    c.outline((0, 0, 64))
    return c


def appicon_c(size):
    """A cube: a stored object, its three visible faces in three shades of orange."""
    c = Canvas(size, size)
    k = size / 32
    top = [(16 * k, 2 * k), (29 * k, 8 * k), (16 * k, 14 * k), (3 * k, 8 * k)]
    left = [(3 * k, 8 * k), (16 * k, 14 * k), (16 * k, 29 * k), (3 * k, 23 * k)]
    right = [(16 * k, 14 * k), (29 * k, 8 * k), (29 * k, 23 * k), (16 * k, 29 * k)]
    c.polygon(left, (232, 128, 32))
    c.polygon(right, (176, 80, 8))
    c.polygon(top, (255, 200, 112))
    c.outline((64, 24, 0))
    if size >= 32:
        c.line(16, 14, 16, 29, (120, 48, 0))
        c.line(16, 14, 28, 8, (255, 232, 176))
        c.line(4, 8, 16, 14, (255, 232, 176))
    return c


DRAWINGS = {
    "BALLOON": balloon,
    "APPICON_A": appicon_a,
    "APPICON_B": appicon_b,
    "APPICON_C": appicon_c,
}
