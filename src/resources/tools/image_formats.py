"""Byte layouts of the Windows image formats Iconres carries, and PNG for the contact sheet.

An Indexed image is palette indices plus, for cursors and icons, the AND mask (1 = the screen
shows through). From it come the device-independent bitmap (DIB) that every resource holds, the
.bmp/.cur/.ico files for viewing, and the group directories that name cursor and icon images by
identifier.
"""

import struct
import zlib
from dataclasses import dataclass


@dataclass
class Indexed:
    width: int
    height: int
    depth: int
    palette: list            # (r, g, b) per index, at most 2**depth entries
    pixels: list             # rows top to bottom, one palette index per pixel
    mask: list = None        # rows top to bottom, 1 where the screen shows through


def _stride(width, depth):
    return (width * depth + 31) // 32 * 4


def _pack_rows(rows, width, depth):
    """Rows bottom-up, each packed most significant bits first and padded to 32 bits."""
    out = bytearray()
    stride = _stride(width, depth)
    per_byte = 8 // depth
    for row in reversed(rows):
        packed = bytearray(stride)
        for x, value in enumerate(row):
            shift = 8 - depth * (x % per_byte + 1)
            packed[x // per_byte] |= value << shift
        out += packed
    return bytes(out)


def dib(image, with_mask=False):
    """BITMAPINFOHEADER, full palette, colour bits and, for cursors and icons, the AND mask.

    With a mask the header's height is doubled: the colour bits and the mask are stacked, as the
    icon and cursor formats lay them out. Compression is always BI_RGB (none).
    """
    colour_bits = _pack_rows(image.pixels, image.width, image.depth)
    mask_bits = _pack_rows(image.mask, image.width, 1) if with_mask else b""
    colours = 1 << image.depth
    if len(image.palette) > colours:
        raise ValueError(f"{len(image.palette)} colours do not fit {image.depth} bits")
    header = struct.pack(
        "<IiiHHIIiiII", 40, image.width, image.height * (2 if with_mask else 1), 1, image.depth,
        0, len(colour_bits) + len(mask_bits), 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in image.palette)
    palette += bytes(4 * (colours - len(image.palette)))
    return header + palette + colour_bits + mask_bits


def bmp_file(image):
    body = dib(image)
    colours = 1 << image.depth
    offset = 14 + 40 + 4 * colours
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, offset) + body


def cursor_resource(image, hot_x, hot_y):
    """RT_CURSOR data: the hot spot, then the DIB with its mask."""
    return struct.pack("<HH", hot_x, hot_y) + dib(image, with_mask=True)


def icon_resource(image):
    """RT_ICON data: the DIB with its mask."""
    return dib(image, with_mask=True)


def _colour_count(depth):
    return 1 << depth if depth < 8 else 0


def group_cursor(entries):
    """RT_GROUP_CURSOR: entries of (image, resource bytes, image id).

    The height of each entry is that of the colour bits and the mask together (twice the
    cursor's), which is what resource compilers write and what the loaders halve again.
    """
    out = struct.pack("<HHH", 0, 2, len(entries))
    for image, data, image_id in entries:
        out += struct.pack("<HHHHIH", image.width, 2 * image.height, 1, image.depth, len(data),
                           image_id)
    return out


def group_icon(entries):
    """RT_GROUP_ICON: entries of (image, resource bytes, image id)."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    for image, data, image_id in entries:
        out += struct.pack("<BBBBHHIH", image.width % 256, image.height % 256,
                           _colour_count(image.depth), 0, 1, image.depth, len(data), image_id)
    return out


def _directory_file(kind, entries):
    """.ico (kind 1) or .cur (kind 2) file: entries of (image, resource bytes, x, y).

    For a .cur file the two words after the colour count hold the hot spot, and the image data
    is the DIB without the hot spot that the RT_CURSOR resource puts in front of it.
    """
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    bodies = b""
    for image, body, planes_or_x, bits_or_y in entries:
        out += struct.pack("<BBBBHHII", image.width % 256, image.height % 256,
                           _colour_count(image.depth), 0, planes_or_x, bits_or_y, len(body),
                           offset + len(bodies))
        bodies += body
    return out + bodies


def ico_file(images):
    return _directory_file(1, [(i, dib(i, True), 1, i.depth) for i in images])


def cur_file(image, hot_x, hot_y):
    return _directory_file(2, [(image, dib(image, True), hot_x, hot_y)])


def png_file(width, height, rgb_rows):
    """8-bit RGB PNG, every row unfiltered, compressed at level 9."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def png_pixels(data):
    """Decodes an 8-bit RGB or RGBA PNG (non-interlaced) into (width, height, rows of bytes).

    Used to compare two PNGs by their pixels: the bytes of a PNG depend on the zlib that wrote it.
    """
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, bit_depth, colour_type, _, _, interlace = header
    if bit_depth != 8 or colour_type not in (2, 6) or interlace:
        raise ValueError("only 8-bit RGB or RGBA PNGs without interlace are read")
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind else 0):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                row[i] = (row[i] + pred) & 0xFF
        if bpp == 4:
            rows.append(bytes(b for i, b in enumerate(row) if i % 4 != 3))
        else:
            rows.append(bytes(row))
        previous = row
    return width, height, rows
