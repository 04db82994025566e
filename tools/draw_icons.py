#!/usr/bin/env python3
"""Draws the application icon and writes icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns.

The picture, on a 32-unit grid: a square with rounded transparent corners in ink, and centred left
to right an amber ring around a filled amber disc (rows 6 to 22) with a short amber bar below
(rows 23 and 24). Larger sizes are the same shapes drawn at their own resolution, with 4 x 4
supersampling for smooth edges. Standard library only, so the build needs nothing to redraw it.

Usage: draw_icons.py [OUTPUT_DIR]   (default: the icons/ folder next to tools/)
"""

import math
import os
import struct
import sys
import zlib

INK = (0x0E, 0x11, 0x16)
AMBER = (0xFF, 0xB0, 0x20)

# Geometry in units of the 32-pixel grid.
CORNER_RADIUS = 6.0
CENTRE_X = 16.0
CENTRE_Y = 14.5  # rows 6 to 22 hold the ring: 8.5 units above and below
RING_OUTER = 8.5
RING_INNER = 7.25
DISC_RADIUS = 5.0
BAR = (12.0, 23.0, 20.0, 25.0)  # left, top, right, bottom: columns 12..19, rows 23 and 24

SUPERSAMPLE = 4


def inside_rounded_square(x, y):
    r = CORNER_RADIUS
    cx = min(max(x, r), 32.0 - r)
    cy = min(max(y, r), 32.0 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0.0 <= x <= 32.0 and 0.0 <= y <= 32.0


def is_amber(x, y):
    d = math.hypot(x - CENTRE_X, y - CENTRE_Y)
    if RING_INNER <= d <= RING_OUTER or d <= DISC_RADIUS:
        return True
    left, top, right, bottom = BAR
    return left <= x < right and top <= y < bottom


def draw(size):
    """RGBA rows, top to bottom, straight (not premultiplied) alpha."""
    scale = 32.0 / size
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            covered = 0
            amber = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) * scale
                    y = (py + (sy + 0.5) / n) * scale
                    if inside_rounded_square(x, y):
                        covered += 1
                        if is_amber(x, y):
                            amber += 1
            if covered == 0:
                row += bytes(4)
                continue
            t = amber / covered
            rgb = [round(INK[i] + (AMBER[i] - INK[i]) * t) for i in range(3)]
            alpha = round(255 * covered / (n * n))
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    # 8-bit RGBA, not interlaced; filter type 0 on every row; one IDAT.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icns(entries):
    # Apple icon image format: PNG payloads under their OSType codes.
    body = b"".join(code + struct.pack(">I", len(data) + 8) + data for code, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    os.makedirs(out, exist_ok=True)
    images = {size: png(size, draw(size)) for size in (32, 128, 256)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.icns": icns([(b"icp5", images[32]), (b"ic07", images[128]), (b"ic08", images[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
