#!/usr/bin/env python3
"""Draws the window icon (a 64 x 64 RGBA PNG) procedurally: a rounded dark tile with a
stylised disc and a "K" monogram. Usage: make_icon.py OUTPUT.png"""
import math
import struct
import sys
import zlib

SIZE = 64


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def coverage(d):
    """Anti-aliased coverage of a signed distance (negative inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def over(dst, src, a):
    return tuple(dst[i] * (1 - a) + src[i] * a for i in range(3))


def pixel(x, y):
    cx, cy = x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2
    # Rounded square tile.
    half, radius = SIZE / 2 - 2, 12.0
    qx, qy = max(abs(cx) - (half - radius), 0.0), max(abs(cy) - (half - radius), 0.0)
    tile_d = math.hypot(qx, qy) - radius
    alpha = coverage(tile_d)
    t = (y + 0.5) / SIZE
    rgb = (24 + 20 * t, 28 + 10 * t, 56 + 40 * t)
    # Disc: a ring with a rainbow sheen and a hub.
    r = math.hypot(cx, cy)
    ring = coverage(r - 24) * (1 - coverage(r - 8))
    hue = (math.atan2(cy, cx) / (2 * math.pi)) % 1.0
    sheen = tuple(160 + 70 * math.cos(2 * math.pi * (hue + k / 3)) for k in range(3))
    rgb = over(rgb, sheen, 0.85 * ring)
    rgb = over(rgb, (235, 235, 245), coverage(abs(r - 6) - 1.2))
    # "K": a vertical stem and two diagonals, drawn as thick strokes.
    def seg(ax, ay, bx, by, w):
        px, py = cx - ax, cy - ay
        dx, dy = bx - ax, by - ay
        h = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * h, py - dy * h) - w

    k = min(seg(-9, -14, -9, 14, 3.0), seg(-7, 1, 10, -14, 2.8), seg(-4, -2, 10, 14, 2.8))
    rgb = over(rgb, (20, 20, 30), coverage(k - 1.5) * 0.6)
    rgb = over(rgb, (255, 214, 90), coverage(k))
    return tuple(int(round(max(0, min(255, c)))) for c in rgb) + (int(round(255 * alpha)),)


def main():
    rows = b"".join(b"\x00" + bytes(v for x in range(SIZE) for v in pixel(x, y)) for y in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
