#!/usr/bin/env python3
"""Draws the program icon and the two button glyphs as PNG files in images/,
and the icon for the desktop's icon theme (icons/hicolor/: PNG files of 48 to
256 pixels and a scalable SVG, all of one drawing).

Run it from any folder; it needs nothing beyond the Python standard library.
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "images"
THEME = HERE / "icons" / "hicolor"
# The name the desktop entry and the icon theme know the program by.
APP_ID = "io.github.ombrix.Ombrix"
THEME_SIZES = (48, 64, 128, 256)


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def blank(size):
    return [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]


# Three overlapping pictures on a 64-pixel grid: (left, top, side), colour.
SQUARES = [((6, 6, 38), (220, 40, 40)),
           ((16, 16, 38), (40, 170, 60)),
           ((26, 26, 38), (40, 80, 220))]
EDGE = (30, 30, 30)


def program_icon(size=64):
    """Three overlapping pictures; where they overlap the colours are averaged,
    which is what the program does."""
    scale = size / 64
    squares = [(tuple(round(v * scale) for v in box), colour) for box, colour in SQUARES]
    edge_width = max(1, round(scale))
    img = blank(size)
    for y in range(size):
        for x in range(size):
            cover = [colour for (left, top, side), colour in squares
                     if left <= x < left + side and top <= y < top + side]
            if not cover:
                continue
            edge = any(min(x - left, left + side - 1 - x, y - top, top + side - 1 - y) < edge_width
                       for (left, top, side), _ in squares
                       if left <= x < left + side and top <= y < top + side)
            r, g, b = (sum(c[i] for c in cover) // len(cover) for i in range(3))
            img[y][x] = EDGE + (255,) if edge else (r, g, b, 255)
    return img


def program_icon_svg():
    """The same drawing as shapes: each region that the same squares cover is
    filled with their mean, then each square is outlined."""
    xs = sorted({v for (left, _, side), _ in SQUARES for v in (left, left + side)})
    ys = sorted({v for (_, top, side), _ in SQUARES for v in (top, top + side)})
    shapes = []
    for top, bottom in zip(ys, ys[1:]):
        for left, right in zip(xs, xs[1:]):
            cover = [colour for (l, t, side), colour in SQUARES
                     if l <= left and right <= l + side and t <= top and bottom <= t + side]
            if cover:
                r, g, b = (sum(c[i] for c in cover) // len(cover) for i in range(3))
                shapes.append(f'  <rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" '
                              f'fill="#{r:02x}{g:02x}{b:02x}"/>')
    for (left, top, side), _ in SQUARES:
        shapes.append(f'  <rect x="{left + 0.5}" y="{top + 0.5}" width="{side - 1}" height="{side - 1}" '
                      f'fill="none" stroke="#{EDGE[0]:02x}{EDGE[1]:02x}{EDGE[2]:02x}" stroke-width="1"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64" '
            'shape-rendering="crispEdges">\n' + "\n".join(shapes) + "\n</svg>\n")


QUESTION_MARK = [
    ".###.",
    "#...#",
    "....#",
    "...#.",
    "..#..",
    ".....",
    "..#..",
]


def help_glyph(size=16):
    """A blue disc with a white question mark."""
    img = blank(size)
    centre = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - centre, y - centre)
            if d <= size / 2 - 0.5:
                img[y][x] = (30, 90, 200, 255)
            elif d <= size / 2:
                img[y][x] = (30, 90, 200, 128)
    top, left = 4, 5
    for row, line in enumerate(QUESTION_MARK):
        for col, ch in enumerate(line):
            if ch == "#":
                img[top + row][left + col] = (255, 255, 255, 255)
    return img


def distill_glyph(size=16):
    """A funnel with one drop falling out of it."""
    img = blank(size)
    for y in range(1, 9):
        half = 7 - (y - 1) * 6 // 7
        for x in range(8 - half, 8 + half):
            img[y][x] = (60, 60, 60, 255) if y == 1 or x in (8 - half, 7 + half) else (120, 190, 230, 255)
    for y in range(9, 12):
        for x in (7, 8):
            img[y][x] = (60, 60, 60, 255)
    for y, xs in ((13, (7, 8)), (14, (6, 7, 8, 9)), (15, (7, 8))):
        for x in xs:
            img[y][x] = (40, 120, 210, 255)
    return img


def main():
    OUT.mkdir(exist_ok=True)
    for name, image in (("ombrix.png", program_icon()), ("help.png", help_glyph()),
                        ("distill.png", distill_glyph())):
        write_png(OUT / name, len(image[0]), len(image), image)
    for size in THEME_SIZES:
        folder = THEME / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        write_png(folder / f"{APP_ID}.png", size, size, program_icon(size))
    folder = THEME / "scalable" / "apps"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{APP_ID}.svg").write_text(program_icon_svg())


if __name__ == "__main__":
    main()
