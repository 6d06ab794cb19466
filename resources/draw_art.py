#!/usr/bin/env python3
"""Draws the program icon and the two button glyphs as PNG files in images/.

Run it from any folder; it needs nothing beyond the Python standard library.
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent / "images"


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


def program_icon(size=64):
    """Three overlapping pictures; where they overlap the colours are averaged,
    which is what the program does."""
    squares = [((6, 6, 38), (220, 40, 40)),
               ((16, 16, 38), (40, 170, 60)),
               ((26, 26, 38), (40, 80, 220))]
    img = blank(size)
    for y in range(size):
        for x in range(size):
            cover = [colour for (left, top, side), colour in squares
                     if left <= x < left + side and top <= y < top + side]
            if not cover:
                continue
            edge = any(x in (left, left + side - 1) or y in (top, top + side - 1)
                       for (left, top, side), _ in squares
                       if left <= x < left + side and top <= y < top + side)
            r, g, b = (sum(c[i] for c in cover) // len(cover) for i in range(3))
            img[y][x] = (30, 30, 30, 255) if edge else (r, g, b, 255)
    return img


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


if __name__ == "__main__":
    main()
