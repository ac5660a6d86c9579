#!/usr/bin/env python3
"""Draws the launcher's pictures procedurally into 32-bit TGA files (top-left origin, straight
alpha): box art, pad pictures, brand marks, disc verdict icons, the memory card and the
cartridges. Every shape is a signed distance field shaded with one pixel of anti-aliasing, so
the pictures stay crisp at any size the launcher scales them to. Standard library only.

Usage: make_launcher_art.py OUTPUT_DIR
"""
import math
import os
import struct
import sys


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def hexc(s, a=1.0):
    s = s.lstrip("#")
    return (int(s[0:2], 16) / 255, int(s[2:4], 16) / 255, int(s[4:6], 16) / 255, a)


# ---------------------------------------------------------------------------------------------
# Distance functions (negative inside), in pixel units.

def sd_round_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_segment(px, py, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    qx, qy = px - ax, py - ay
    den = dx * dx + dy * dy
    h = clamp((qx * dx + qy * dy) / den) if den > 0 else 0.0
    return math.hypot(qx - dx * h, qy - dy * h) - w


def sd_polygon(px, py, pts):
    d = float("inf")
    inside = False
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        dx, dy = bx - ax, by - ay
        qx, qy = px - ax, py - ay
        den = dx * dx + dy * dy
        h = clamp((qx * dx + qy * dy) / den) if den > 0 else 0.0
        d = min(d, math.hypot(qx - dx * h, qy - dy * h))
        if (ay > py) != (by > py) and px < ax + (py - ay) * dx / dy:
            inside = not inside
    return -d if inside else d


# ---------------------------------------------------------------------------------------------
# A canvas of straight-alpha RGBA floats with "over" compositing.

class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def paint(self, sdf, colour, bbox=None, alpha=1.0):
        """colour: an RGBA tuple or a function (x, y) -> RGBA."""
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        fn = colour if callable(colour) else None
        for y in range(y0, y1):
            py = y + 0.5
            row = y * self.w
            for x in range(x0, x1):
                pxx = x + 0.5
                cov = clamp(0.5 - sdf(pxx, py))
                if cov <= 0.0:
                    continue
                c = fn(pxx, py) if fn else colour
                a = cov * c[3] * alpha
                if a <= 0.0:
                    continue
                d = self.px[row + x]
                out_a = a + d[3] * (1 - a)
                if out_a <= 0.0:
                    continue
                for i in range(3):
                    d[i] = (c[i] * a + d[i] * d[3] * (1 - a)) / out_a
                d[3] = out_a

    def round_rect(self, x0, y0, x1, y1, r, colour, alpha=1.0):
        self.paint(lambda x, y: sd_round_rect(x, y, x0, y0, x1, y1, r), colour, (x0, y0, x1, y1), alpha)

    def circle(self, cx, cy, r, colour, alpha=1.0):
        self.paint(lambda x, y: sd_circle(x, y, cx, cy, r), colour, (cx - r, cy - r, cx + r, cy + r), alpha)

    def ring(self, cx, cy, r, w, colour, alpha=1.0):
        self.paint(lambda x, y: abs(sd_circle(x, y, cx, cy, r)) - w / 2, colour,
                   (cx - r - w, cy - r - w, cx + r + w, cy + r + w), alpha)

    def polygon(self, pts, colour, alpha=1.0):
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        self.paint(lambda x, y: sd_polygon(x, y, pts), colour, (min(xs), min(ys), max(xs), max(ys)), alpha)

    def strokes(self, segs, w, colour, alpha=1.0):
        """A set of line segments of half-width w, painted as one shape."""
        if not segs:
            return
        xs = [v for s in segs for v in (s[0], s[2])]
        ys = [v for s in segs for v in (s[1], s[3])]

        def sdf(x, y):
            return min(sd_segment(x, y, *s, w) for s in segs)

        self.paint(sdf, colour, (min(xs) - w, min(ys) - w, max(xs) + w, max(ys) + w), alpha)

    def save_tga(self, path):
        head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, self.w, self.h, 32, 0x28)
        body = bytearray()
        for r, g, b, a in self.px:
            body += bytes((int(round(clamp(b) * 255)), int(round(clamp(g) * 255)),
                           int(round(clamp(r) * 255)), int(round(clamp(a) * 255))))
        with open(path, "wb") as f:
            f.write(head + bytes(body))


# ---------------------------------------------------------------------------------------------
# A small stroke alphabet on a 4 x 6 grid (y down), enough for the titles drawn here.

def arc(cx, cy, rx, ry, a0, a1, n=10):
    pts = [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
            cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]
    return [(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1]) for i in range(n)]


GLYPHS = {
    "A": [(0, 6, 2, 0), (2, 0, 4, 6), (0.8, 3.8, 3.2, 3.8)],
    "D": [(0, 0, 0, 6), (0, 0, 1.6, 0), (0, 6, 1.6, 6)] + arc(1.6, 3, 2.4, 3, -90, 90),
    "E": [(0, 0, 0, 6), (0, 0, 4, 0), (0, 3, 3, 3), (0, 6, 4, 6)],
    "K": [(0, 0, 0, 6), (0, 3.6, 4, 0), (1.3, 2.5, 4, 6)],
    "M": [(0, 6, 0, 0), (0, 0, 2, 3.5), (2, 3.5, 4, 0), (4, 0, 4, 6)],
    "N": [(0, 6, 0, 0), (0, 0, 4, 6), (4, 6, 4, 0)],
    "O": arc(2, 3, 2, 3, 0, 360, 24),
    "R": [(0, 0, 0, 6), (0, 0, 2.2, 0), (0, 3.2, 2.2, 3.2), (1.8, 3.2, 4, 6)] + arc(2.2, 1.6, 1.6, 1.6, -90, 90),
    "S": arc(2, 1.55, 1.9, 1.55, -30, -270, 14) + arc(2, 4.45, 1.9, 1.55, -90, 150, 14),
    "T": [(0, 0, 4, 0), (2, 0, 2, 6)],
    "V": [(0, 0, 2, 6), (2, 6, 4, 0)],
    " ": [],
}


def text_strokes(text, x, y, h, spacing=1.35):
    s = h / 6.0
    segs, cx = [], x
    for ch in text:
        for (ax, ay, bx, by) in GLYPHS[ch]:
            segs.append((cx + ax * s, y + ay * s, cx + bx * s, y + by * s))
        cx += (4 + spacing) * s
    return segs, cx - spacing * s - x


# ---------------------------------------------------------------------------------------------
# The pictures.

NAVY, INK = hexc("0b1022"), hexc("151b38")
GOLD, AMBER, CREAM = hexc("ffc94a"), hexc("f08c2e"), hexc("fff3d6")
TEAL, RED, GREEN, GREY = hexc("2fd3c5"), hexc("f15252"), hexc("43d17a"), hexc("8a93ad")


def kestrel(c, cx, cy, s, colour, alpha=1.0):
    """A stooping falcon: swept wings, a wedge body and a fanned tail."""
    body = [(0, -1.0), (0.22, -0.55), (0.16, 0.35), (0, 0.62), (-0.16, 0.35), (-0.22, -0.55)]
    wing_r = [(0.14, -0.35), (1.25, -0.05), (1.55, 0.25), (0.9, 0.18), (0.12, 0.15)]
    tail = [(0, 0.45), (0.32, 1.05), (0, 0.95), (-0.32, 1.05)]
    for shape in (body, wing_r, [(-x, y) for x, y in wing_r], tail):
        c.polygon([(cx + x * s, cy + y * s) for x, y in shape], colour, alpha)


def boxart(path):
    w, h = 360, 360
    c = Canvas(w, h)
    sky = lambda x, y: mix(mix(hexc("1d1450"), hexc("e0674a"), clamp((y - 40) / 300) ** 1.6),
                           hexc("ffb45c"), clamp((y - 250) / 110) ** 2)
    c.round_rect(0, 0, w, h, 6, sky)
    c.round_rect(0, 0, 30, h, 6, hexc("0c0c14"))              # jewel-case spine
    c.round_rect(24, 0, 30, h, 0, hexc("2b2b3d"))
    for i in range(7):                                         # sun rings
        c.ring(210, 250, 40 + i * 17, 3.0, GOLD, alpha=0.22 - i * 0.025)
    c.circle(210, 250, 36, hexc("ffe7a3"))
    c.polygon([(30, 300), (120, 238), (178, 276), (250, 222), (360, 296), (360, 360), (30, 360)],
              hexc("2a1740"))                                   # ridge line
    c.polygon([(30, 330), (140, 284), (230, 318), (300, 290), (360, 316), (360, 360), (30, 360)],
              hexc("170d28"))
    kestrel(c, 208, 150, 62, hexc("1a1030"), alpha=0.35)         # shadow
    kestrel(c, 204, 144, 62, lambda x, y: mix(CREAM, AMBER, clamp((y - 90) / 120)))
    segs, tw = text_strokes("KESTROVAN", 0, 0, 26)
    ox = 30 + (w - 30 - tw) / 2
    c.strokes([(a + ox, b + 24, cc + ox, d + 24) for a, b, cc, d in segs], 2.6, hexc("000000"), alpha=0.35)
    c.strokes([(a + ox, b + 22, cc + ox, d + 22) for a, b, cc, d in segs], 2.6, CREAM)
    segs, tw = text_strokes("DEMO", 0, 0, 14)
    ox = 30 + (w - 30 - tw) / 2
    c.strokes([(a + ox, b + 60, cc + ox, d + 60) for a, b, cc, d in segs], 1.6, GOLD)
    c.save_tga(path)


def pad(path, sticks, analog_light):
    w, h = 400, 260
    c = Canvas(w, h)
    shell = lambda x, y: mix(hexc("d9dce6"), hexc("9ca3b8"), clamp(y / h))
    outline = hexc("2d3246")
    def body(x, y):
        return min(sd_round_rect(x, y, 40, 46, 360, 150, 46), sd_segment(x, y, 100, 110, 72, 212, 36),
                   sd_segment(x, y, 300, 110, 328, 212, 36))

    c.paint(lambda x, y: body(x, y) - 3, outline)
    c.paint(body, shell)
    c.round_rect(72, 30, 132, 52, 8, outline)                   # shoulder buttons
    c.round_rect(268, 30, 328, 52, 8, outline)
    c.round_rect(104, 68, 118, 122, 3, hexc("3a4058"))          # d-pad
    c.round_rect(84, 88, 138, 102, 3, hexc("3a4058"))
    for dx, dy, col in ((0, -24, TEAL), (24, 0, RED), (0, 24, hexc("5b8cff")), (-24, 0, hexc("e57be0"))):
        c.circle(292 + dx, 95 + dy, 11, hexc("3a4058"))
        c.ring(292 + dx, 95 + dy, 6, 2.2, col)
    c.round_rect(172, 90, 192, 98, 4, hexc("3a4058"))           # select / start
    c.round_rect(208, 90, 228, 98, 4, hexc("3a4058"))
    if sticks:
        for sx in (150, 250):
            c.circle(sx, 150, 24, outline)
            c.circle(sx, 150, 17, hexc("4b5170"))
            c.circle(sx - 3, 147, 8, hexc("626a8e"))
    if analog_light:
        c.circle(200, 128, 5, RED)
    c.save_tga(path)


def brand(path, w, h, with_text):
    c = Canvas(w, h)
    r = h * 0.44
    cx, cy = h / 2, h / 2
    c.circle(cx, cy, r, lambda x, y: mix(GOLD, AMBER, clamp((y - cy + r) / (2 * r))))
    c.circle(cx, cy, r * 0.28, NAVY)
    c.ring(cx, cy, r * 0.62, max(1.0, r * 0.08), CREAM, alpha=0.55)
    kestrel(c, cx, cy - r * 0.1, r * 0.42, NAVY)
    if with_text:
        segs, tw = text_strokes("KESTROVAN", 0, 0, h * 0.34)
        ox, oy = h * 1.05, (h - h * 0.34) / 2
        c.strokes([(a + ox, b + oy, cc + ox, d + oy) for a, b, cc, d in segs], max(1.2, h * 0.045), CREAM)
    c.save_tga(path)


def verdict(path, kind):
    s = 64
    c = Canvas(s, s)
    col = {"ok": GREEN, "warn": hexc("f5b83d"), "bad": RED, "none": GREY}[kind]
    if kind == "warn":
        tri = [(32, 5), (60, 56), (4, 56)]
        c.paint(lambda x, y: sd_polygon(x, y, tri) - 3, col)
        c.strokes([(32, 22, 32, 38)], 3.2, NAVY)
        c.circle(32, 47, 3.6, NAVY)
    else:
        c.circle(32, 32, 28, col)
        if kind == "ok":
            c.strokes([(19, 33, 28, 42), (28, 42, 45, 23)], 3.6, NAVY)
        elif kind == "bad":
            c.strokes([(21, 21, 43, 43), (43, 21, 21, 43)], 3.6, NAVY)
        else:
            c.strokes(arc(32, 25, 8, 8, 180, 405, 14) + [(32 + 8 * math.cos(math.radians(45)),
                      25 + 8 * math.sin(math.radians(45)), 32, 37)], 3.2, NAVY)
            c.circle(32, 46, 3.4, NAVY)
    c.save_tga(path)


def memcard(path):
    w, h = 148, 164
    c = Canvas(w, h)
    body = [(6, 6), (142, 6), (142, 128), (122, 158), (6, 158)]
    c.paint(lambda x, y: sd_polygon(x, y, body) - 2, hexc("1f2336"))
    c.polygon(body, lambda x, y: mix(hexc("aeb4c8"), hexc("6f7690"), clamp(y / h)))
    c.round_rect(20, 20, 128, 92, 6, hexc("e9ecf4"))             # label
    c.round_rect(20, 20, 128, 34, 6, AMBER)
    segs, tw = text_strokes("KV", 0, 0, 30)
    ox = 20 + (108 - tw) / 2
    c.strokes([(a + ox, b + 46, cc + ox, d + 46) for a, b, cc, d in segs], 3.0, hexc("2a2f48"))
    for i in range(8):                                            # contacts
        c.round_rect(20 + i * 13, 132, 29 + i * 13, 152, 2, GOLD)
    c.save_tga(path)


def cart(path, colour):
    w, h = 128, 144
    c = Canvas(w, h)
    shape = [(8, 4), (120, 4), (120, 120), (108, 140), (20, 140), (8, 120)]
    c.paint(lambda x, y: sd_polygon(x, y, shape) - 2, hexc("1f2336"))
    c.polygon(shape, colour)
    c.round_rect(22, 22, 106, 96, 5, hexc("f2f3f7"))
    c.round_rect(22, 22, 106, 34, 5, mix(colour, (0, 0, 0, 1), 0.25))
    for i in range(6):
        c.round_rect(30 + i * 12, 110, 36 + i * 12, 126, 1.5, hexc("2a2f48"), alpha=0.6)
    c.save_tga(path)


JOBS = [
    ("boxart.tga", boxart, ()),
    ("pad.tga", pad, (True, True)),
    ("pad_analog.tga", pad, (True, True)),
    ("pad_digital.tga", pad, (False, False)),
    ("brand_psx.tga", brand, (256, 64, True)),
    ("brand_mark.tga", brand, (88, 66, False)),
    ("verdict_ok.tga", verdict, ("ok",)),
    ("verdict_warn.tga", verdict, ("warn",)),
    ("verdict_bad.tga", verdict, ("bad",)),
    ("verdict_none.tga", verdict, ("none",)),
    ("memcard.tga", memcard, ()),
    ("cart_empty.tga", cart, (hexc("5a6078"),)),
    ("cart_red.tga", cart, (hexc("d8474a"),)),
    ("cart_blue.tga", cart, (hexc("3f6fd8"),)),
    ("cart_yellow.tga", cart, (hexc("e9c13a"),)),
    ("cart_green.tga", cart, (hexc("3fae62"),)),
]


def draw(job):
    out, (name, fn, args) = job
    fn(os.path.join(out, name), *args)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # Pure-Python shading is slow; the pictures are independent, so draw them side by side.
    try:
        from concurrent.futures import ProcessPoolExecutor
        with ProcessPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
            list(pool.map(draw, [(out, j) for j in JOBS]))
    except (ImportError, OSError, NotImplementedError):
        for j in JOBS:
            draw((out, j))


if __name__ == "__main__":
    main()
