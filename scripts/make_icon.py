#!/usr/bin/env python3
"""Draws the program icon and writes assets/icons/dunmora.ico.

Nine images of 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels square, in that order, each
32-bit RGBA stored as PNG. The picture: a dark rounded tile with two dimmed windows and one
bright window in front. Deterministic; run it again after changing the drawing.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
SUPER = 4  # samples per pixel edge


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


# Layers bottom to top, in unit coordinates: (shape, colour rgb).
LAYERS = [
    (rounded_rect(0.03, 0.03, 0.97, 0.97, 0.20), (22, 28, 45)),       # tile
    (rounded_rect(0.14, 0.18, 0.60, 0.54, 0.06), (58, 66, 92)),       # dimmed window, back left
    (rounded_rect(0.46, 0.50, 0.86, 0.84, 0.06), (58, 66, 92)),       # dimmed window, back right
    (rounded_rect(0.26, 0.32, 0.76, 0.74, 0.07), (255, 206, 84)),     # focused window
    (rounded_rect(0.30, 0.44, 0.72, 0.70, 0.04), (255, 246, 214)),    # its content area
]


def draw(size):
    n = size * SUPER
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SUPER):
                y = (py * SUPER + sy + 0.5) / n
                for sx in range(SUPER):
                    x = (px * SUPER + sx + 0.5) / n
                    colour = None
                    for inside, rgb in LAYERS:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            count = SUPER * SUPER
            if a == 0:
                row += bytes(4)
            else:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / count)))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    data = b""
    for size, blob in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets/icons/dunmora.ico"
    images = [(s, png(s, draw(s))) for s in SIZES]
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(ico(images))
    print(f"{out}: {out.stat().st_size} bytes")


if __name__ == "__main__":
    main()
