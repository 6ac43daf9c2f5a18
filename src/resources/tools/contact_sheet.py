"""The contact sheet: every image of Iconres at four times its size, labelled, as one PNG.

Images are drawn from their palette data, as the DLL holds them. Where a cursor or icon lets the
screen through, a grey checkerboard shows; where it inverts the screen, the checkerboard shows
inverted. A cursor's hot spot is framed in red.
"""

import image_formats as fmt
from canvas import Canvas
from font import ADVANCE, HEIGHT

SCALE = 4
MARGIN = 12
GAP_X, GAP_Y = 16, 14
SHEET_WIDTH = 1600
PAPER, INK, HOT = (255, 255, 255), (0, 0, 0), (255, 0, 0)
CHECKS = ((214, 214, 214), (244, 244, 244))
SECTION_INK = (0, 0, 128)


def _checker(x, y):
    return CHECKS[((x // 8) + (y // 8)) % 2]


def _label_width(lines):
    return max(len(line) for line in lines) * ADVANCE


class _Cell:
    def __init__(self, image, lines, hot=None):
        self.image, self.lines, self.hot = image, lines, hot
        self.width = max(image.width * SCALE, _label_width(lines))
        self.height = image.height * SCALE + 4 + len(lines) * (HEIGHT + 2)


def _draw_cell(sheet, cell, x0, y0):
    image = cell.image
    for y in range(image.height):
        for x in range(image.width):
            index = image.pixels[y][x]
            screened = image.mask is not None and image.mask[y][x]
            colour = image.palette[index]
            for dy in range(SCALE):
                for dx in range(SCALE):
                    px, py = x0 + x * SCALE + dx, y0 + y * SCALE + dy
                    if screened:
                        under = _checker(px, py)
                        shown = tuple(u ^ c for u, c in zip(under, colour))
                    else:
                        shown = colour
                    sheet.px[py][px] = shown
    if cell.hot is not None:
        hx, hy = x0 + cell.hot[0] * SCALE - 1, y0 + cell.hot[1] * SCALE - 1
        sheet.rect(hx, hy, hx + SCALE + 1, hy + SCALE + 1, HOT)
    ty = y0 + image.height * SCALE + 4
    for line in cell.lines:
        sheet.text(x0, ty, line, INK)
        ty += HEIGHT + 2


def _layout(sections):
    """Places cells in rows across the sheet; returns [(kind, item, x, y)] and the height."""
    placed, y = [], MARGIN
    for title, cells in sections:
        placed.append(("title", title, MARGIN, y))
        y += 2 * HEIGHT + 10
        x, row_height = MARGIN, 0
        for cell in cells:
            if x > MARGIN and x + cell.width > SHEET_WIDTH - MARGIN:
                x, y, row_height = MARGIN, y + row_height + GAP_Y, 0
            placed.append(("cell", cell, x, y))
            x += cell.width + GAP_X
            row_height = max(row_height, cell.height)
        y += row_height + GAP_Y + 8
    return placed, y + MARGIN - GAP_Y


def render(bitmap_list, cursor_list, icon_list):
    bitmap_cells = [_Cell(image, [b.name, f"{b.width}X{b.height} {b.depth}BPP"])
                    for b, _, image in bitmap_list]
    cursor_cells = [_Cell(image, [c.name, f"#{c.image_id} {c.depth}BPP HOT {c.hot_x},{c.hot_y}"],
                          (c.hot_x, c.hot_y))
                    for c, _, image in cursor_list]
    icon_cells = [_Cell(image, [group, f"#{i.image_id} {i.width}X{i.height} {i.depth}BPP"])
                  for group, drawn in icon_list for i, _, image in drawn]
    sections = [("BITMAPS", bitmap_cells), ("CURSORS", cursor_cells), ("ICONS", icon_cells)]
    width = max([SHEET_WIDTH] + [c.width + 2 * MARGIN for c in bitmap_cells])
    placed, height = _layout(sections)

    sheet = Canvas(width, height, PAPER)
    for kind, item, x, y in placed:
        if kind == "title":
            sheet.text(x, y, item, SECTION_INK, scale=2)
        else:
            _draw_cell(sheet, item, x, y)
    return fmt.png_file(width, height, sheet.px)
