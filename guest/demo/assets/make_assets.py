#!/usr/bin/env python3
"""Builds the demo's data files from nothing but this script (standard library only).

    make_assets.py OUT_DIR

Writes into OUT_DIR:
  ASSETS.BIN   read at start-up: textures (TIM), the font, the SPU sample bank, MDEC tables
  SCENE.DAT    read while the 3D scene runs: an 8-bit and a 15-bit texture, a star field, captions
  demo_tables.c  tables compiled into the program (quarter sine wave, the font's Shift-JIS codes,
               the texts read in place)

Both .BIN/.DAT files are packs: "KVPK", a count, then {name[8], offset, size} entries.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import psx_adpcm  # noqa: E402
import psx_mdec  # noqa: E402

from demo_font import GLYPHS  # noqa: E402
from demo_text import CAPTIONS, HINT, HINT_H, HINT_VRAM, HINT_W, KATAKANA, SAVES, TITLE_WIDTH, sjis, sjis_le, title_label  # noqa: E402,E501


class Lcg:
    """A fixed pseudo-random sequence, the same on every host."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self):
        self.s = (self.s * 1103515245 + 12345) & 0xFFFFFFFF
        return self.s >> 16

    def unit(self):
        return self.next() / 65536.0


def rgb15(r, g, b):
    """8-bit channels to a 15-bit VRAM colour (0 is the transparent colour of textures)."""
    v = (min(31, r >> 3)) | (min(31, g >> 3) << 5) | (min(31, b >> 3) << 10)
    return v


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


# ---------------------------------------------------------------------------------------------
# TIM images
# ---------------------------------------------------------------------------------------------

def tim(depth, x, y, w, h, pixels, clut=None, clut_xy=(0, 0)):
    """depth 4, 8 or 16; pixels: indices (4/8) or 15-bit colours (16), w x h texels."""
    flags = {4: 0, 8: 1, 16: 2}[depth] | (8 if clut is not None else 0)
    out = struct.pack("<II", 0x10, flags)
    if clut is not None:
        data = struct.pack("<%dH" % len(clut), *clut)
        out += struct.pack("<IHHHH", 12 + len(data), clut_xy[0], clut_xy[1], len(clut), 1) + data
    if depth == 4:
        raw = bytes((pixels[i] & 15) | (pixels[i + 1] & 15) << 4 for i in range(0, len(pixels), 2))
        hw = w // 4
    elif depth == 8:
        raw = bytes(p & 255 for p in pixels)
        hw = w // 2
    else:
        raw = struct.pack("<%dH" % len(pixels), *pixels)
        hw = w
    out += struct.pack("<IHHHH", 12 + len(raw), x, y, hw, h) + raw
    return out


def palette(colours):
    """16 or 256 colours as (r, g, b); index 0 stays transparent black."""
    return [rgb15(*c) if i else 0 for i, c in enumerate(colours)]


def ramp(a, b, n):
    return [tuple(clamp8(a[k] + (b[k] - a[k]) * i / max(1, n - 1)) for k in range(3)) for i in range(n)]


def value_noise(rng, size, cells):
    grid = [[rng.unit() for _ in range(cells + 1)] for _ in range(cells + 1)]
    out = []
    for y in range(size):
        for x in range(size):
            fx, fy = x * cells / size, y * cells / size
            ix, iy = int(fx), int(fy)
            tx, ty = fx - ix, fy - iy
            a = grid[iy][ix] * (1 - tx) + grid[iy][(ix + 1) % cells] * tx
            b = grid[(iy + 1) % cells][ix] * (1 - tx) + grid[(iy + 1) % cells][(ix + 1) % cells] * tx
            out.append(a * (1 - ty) + b * ty)
    return out


def ground_texture():
    rng = Lcg(7)
    n = value_noise(rng, 64, 8)
    pix = []
    for y in range(64):
        for x in range(64):
            mortar = (x % 32) in (0, 31) or (y % 32) in (0, 31)
            v = n[y * 64 + x]
            pix.append(1 if mortar else 2 + min(13, int(v * 11 + rng.unit() * 3)))
    pal = [(0, 0, 0), (40, 44, 38)] + ramp((60, 92, 52), (150, 176, 120), 14)
    return tim(4, 640, 0, 64, 64, pix, palette(pal), (640, 480))


def crate_texture():
    rng = Lcg(11)
    pix = []
    for y in range(64):
        for x in range(64):
            border = x < 5 or x > 58 or y < 5 or y > 58
            brace = abs(x - y) < 4 or abs(x - (63 - y)) < 4
            grain = int(6 + 4 * math.sin(y * 0.7 + math.sin(x * 0.15) * 3) + rng.unit() * 3)
            if border:
                pix.append(13 + (1 if (x + y) % 9 == 0 else 0))
            elif brace:
                pix.append(10 + int(rng.unit() * 2))
            else:
                pix.append(max(1, min(9, grain)))
    pal = [(0, 0, 0)] + ramp((90, 56, 24), (196, 140, 72), 9) + ramp((150, 104, 52), (220, 170, 96), 3) + \
        [(70, 70, 78), (140, 140, 150), (30, 30, 34)]
    return tim(4, 656, 0, 64, 64, pix, palette(pal), (656, 480))


def spark_texture():
    pix = []
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5) / 7.5
            pix.append(max(0, min(15, int((1 - d) * 17))) if d < 1 else 0)
    pal = [(0, 0, 0)] + ramp((40, 12, 4), (255, 240, 180), 15)
    return tim(4, 672, 0, 16, 16, pix, palette(pal), (672, 480))


def water_texture():
    pix = []
    for y in range(32):
        for x in range(32):
            v = math.sin(x * math.pi / 8) + math.sin((x + y) * math.pi / 16) + math.cos(y * math.pi / 8)
            pix.append(1 + max(0, min(14, int((v + 3) * 14 / 6))))
    pal = [(0, 0, 0)] + ramp((16, 48, 120), (120, 200, 255), 15)
    return tim(4, 676, 0, 32, 32, pix, palette(pal), (704, 480))


# Full-width punctuation: the Shift-JIS codes the font draws with the ASCII cells (besides the
# full-width forms that Python's codecs give, the codes that translations use for quotes).
FULLWIDTH_EXTRA = {0x8168: '"', 0x8166: "'"}


def font_cells():
    """Cell of every Shift-JIS code the font draws: 0..95 the ASCII cells, then the katakana."""
    cells = {0x8140: 0}
    for c in range(0x21, 0x7F):
        form = chr(c + 0xFEE0)
        for codec in ("shift_jis", "cp932"):
            try:
                code = int.from_bytes(form.encode(codec), "big")
            except UnicodeEncodeError:
                continue
            cells.setdefault(code, ord(chr(c).upper()) - 32)
    for code, ch in FULLWIDTH_EXTRA.items():
        cells.setdefault(code, ord(ch) - 32)
    for i, kana in enumerate(sorted(KATAKANA, key=lambda k: sjis(k))):
        cells[int.from_bytes(sjis(kana), "big")] = 96 + i
    return cells


def kana_by_cell():
    return {96 + i: k for i, k in enumerate(sorted(KATAKANA, key=lambda k: sjis(k)))}


def cell_ink(cell):
    """Ink points of a cell and its advance: ASCII glyphs five columns wide from column 1,
    katakana seven from column 0."""
    kana = kana_by_cell().get(cell)
    if kana:
        rows = KATAKANA[kana]
        return [(c, r) for r, row in enumerate(rows) for c, v in enumerate(row) if v == "#"], 8
    rows = GLYPHS.get(chr(cell + 32).upper(), GLYPHS["?"])
    return [(1 + c, r) for r, bits in enumerate(rows) for c in range(5) if bits & (0x10 >> c)], 7


def draw_cell(pix, w, x, y, cell):
    """Index 1 ink, 2 a shadow down and right of it."""
    ink, advance = cell_ink(cell)
    for px, py in ink:
        pix[(y + py) * w + x + px] = 1
    for px, py in ink:
        if pix[(y + py + 1) * w + x + px + 1] == 0:
            pix[(y + py + 1) * w + x + px + 1] = 2
    return advance


def font_texture():
    """128 cells of 8 x 8 in 16 x 8: ASCII 32..127, then the katakana; index 1 ink, 2 shadow."""
    w, h = 128, 64
    pix = [0] * (w * h)
    for cell in range(96 + len(KATAKANA)):
        draw_cell(pix, w, cell % 16 * 8, cell // 16 * 8, cell)
    pal = [(0, 0, 0), (255, 255, 255), (8, 8, 16)] + [(0, 0, 0)] * 13
    return tim(4, 640, 64, w, h, pix, palette(pal), (688, 480))


def text_picture(text):
    """A HINT_W x HINT_H picture of a text in the font's cells, centred (4-bit, font CLUT)."""
    cells = font_cells()
    codes = [cells[int.from_bytes(sjis(ch), "big")] if ord(ch) > 0x7F else ord(ch) - 32 for ch in text]
    width = sum(cell_ink(c)[1] for c in codes)
    pix = [0] * (HINT_W * HINT_H)
    x = (HINT_W - width) // 2
    for c in codes:
        x += draw_cell(pix, HINT_W, x, 0, c)
    return pix


def hint_texture(text=HINT[0]):
    return tim(4, HINT_VRAM[0], HINT_VRAM[1], HINT_W, HINT_H, text_picture(text))


def vram_words_hex(text):
    """The picture as it stands in VRAM: its bytes in memory order, as hex."""
    t = hint_texture(text)
    return t[20:].hex()


def emblem_texture():
    """An 8-bit ring with a letter K, its 256-colour CLUT a rainbow."""
    pix = []
    for y in range(64):
        for x in range(64):
            dx, dy = x - 31.5, y - 31.5
            d = math.hypot(dx, dy)
            a = (math.atan2(dy, dx) / (2 * math.pi) + 0.5) * 200
            kbar = 20 <= x <= 26 and 16 <= y <= 47
            karm = abs((x - 26) - abs(y - 31.5)) < 4 and 26 <= x <= 44 and 16 <= y <= 47
            if kbar or karm:
                pix.append(250)
            elif 22 <= d <= 30:
                pix.append(1 + int(a) % 200)
            elif d < 22:
                pix.append(210 + int(d))
            else:
                pix.append(0)
    pal = [(0, 0, 0)]
    for i in range(200):
        t = i / 200 * 2 * math.pi
        pal.append((clamp8(128 + 127 * math.sin(t)), clamp8(128 + 127 * math.sin(t + 2.1)),
                    clamp8(128 + 127 * math.sin(t + 4.2))))
    pal += ramp((20, 24, 60), (60, 70, 140), 50)
    pal += [(255, 250, 240)] * 5
    return tim(8, 704, 0, 64, 64, pix, palette(pal[:256]), (640, 481))


def photo_texture():
    """A 15-bit landscape: sky, sun, mountains, lake."""
    pix = []
    for y in range(64):
        for x in range(64):
            ridge = 30 + 8 * math.sin(x * 0.17) + 4 * math.sin(x * 0.41 + 1)
            if y < ridge:
                t = y / ridge
                r, g, b = 255 - 120 * t, 150 + 40 * t, 90 + 150 * t
                if math.hypot(x - 44, y - 14) < 7:
                    r, g, b = 255, 240, 170
            elif y < 46:
                shade = (y - ridge) / max(1, 46 - ridge)
                r, g, b = 70 - 40 * shade, 90 - 40 * shade, 110 - 30 * shade
            else:
                r, g, b = 40, 90 + 20 * math.sin(x * 0.8 + y), 160
            pix.append(rgb15(clamp8(r), clamp8(g), clamp8(b)) or 1)
    return tim(16, 768, 0, 64, 64, pix)


# ---------------------------------------------------------------------------------------------
# SPU sample bank
# ---------------------------------------------------------------------------------------------

C4 = 261.6256


def pluck(rate=22050, freq=440.0, seconds=0.55):
    rng = Lcg(3)
    period = int(round(rate / freq))
    buf = [rng.unit() * 2 - 1 for _ in range(period)]
    out = []
    for i in range(int(rate * seconds)):
        v = buf[i % period]
        nxt = buf[(i + 1) % period]
        buf[i % period] = 0.497 * (v + nxt)
        out.append(v)
    return out, rate, freq, None


def bass(rate=11025):
    loop = 28 * 4
    freq = rate / loop  # one cycle per loop
    attack = 28 * 6
    out = []
    for i in range(attack + loop):
        ph = (i % loop) / loop
        saw = 2 * ph - 1
        out.append(0.7 * saw + 0.3 * math.sin(2 * math.pi * ph))
    return out, rate, freq, attack


def pad(rate=22050):
    loop = 28 * 40
    out = []
    for i in range(loop * 3):
        t = i / loop * 2 * math.pi
        v = math.sin(11 * t) * 0.5 + math.sin(22 * t + 0.3) * 0.25 + math.sin(33 * t + 1) * 0.15 + \
            math.sin(44 * t + 2) * 0.08
        out.append(v * min(1.0, i / loop))
    return out, rate, rate * 11 / loop, loop * 2


def kick(rate=11025):
    out = []
    ph = 0.0
    for i in range(int(rate * 0.22)):
        t = i / rate
        f = 40 + 110 * math.exp(-t * 25)
        ph += 2 * math.pi * f / rate
        out.append(math.sin(ph) * math.exp(-t * 14))
    return out, rate, C4, None


def blip(rate=22050):
    out = []
    ph = 0.0
    n = int(rate * 0.12)
    for i in range(n):
        f = 600 + 1200 * i / n
        ph += f / rate
        out.append((0.6 if (ph % 1.0) < 0.5 else -0.6) * (1 - i / n))
    return out, rate, C4, None


def chime(rate=22050):
    out = []
    n = int(rate * 0.6)
    for i in range(n):
        t = i / rate
        mod = math.sin(2 * math.pi * 880 * 1.4 * t) * 2.0 * math.exp(-t * 6)
        out.append(math.sin(2 * math.pi * 880 * t + mod) * math.exp(-t * 5) * 0.8)
    return out, rate, 880.0 * 2 ** (-12 / 12), None


def whoosh(rate=11025):
    rng = Lcg(5)
    out = []
    y = 0.0
    n = int(rate * 0.4)
    for i in range(n):
        a = 0.05 + 0.5 * math.sin(math.pi * i / n)
        y += a * ((rng.unit() * 2 - 1) - y)
        out.append(y * 1.6 * math.sin(math.pi * i / n))
    return out, rate, C4, None


def silence():
    return [0.0] * 28, 44100, C4, 0


SAMPLES = [silence, pluck, bass, pad, kick, blip, chime, whoosh]


def sample_bank():
    """count, then per sample {offset, bytes, reference pitch at C4, flags}; then the blocks."""
    entries = []
    data = bytearray()
    for make in SAMPLES:
        values, rate, freq, loop = make()
        pcm = [max(-32768, min(32767, int(round(v * 26000)))) for v in values]
        blocks = psx_adpcm.encode(pcm, loop, search="near")
        ref = int(round(4096 * rate / 44100 * C4 / freq))
        entries.append((len(data), len(blocks), ref, 1 if loop is not None else 0))
        data += blocks
    data += bytes(-len(data) % 64)
    head = struct.pack("<I", len(entries)) + b"".join(struct.pack("<IIHH", *e) for e in entries)
    head += bytes(-len(head) % 16)
    return head + bytes(data)


# ---------------------------------------------------------------------------------------------
# Packs and tables
# ---------------------------------------------------------------------------------------------

def pack(entries):
    head_size = 8 + 16 * len(entries)
    offset = (head_size + 3) & ~3
    table = b""
    body = b""
    for name, blob in entries:
        blob += bytes(-len(blob) % 4)
        table += struct.pack("<8sII", name.encode("ascii"), offset + len(body), len(blob))
        body += blob
    head = b"KVPK" + struct.pack("<I", len(entries)) + table
    return head + bytes(offset - len(head)) + body


def mdec_tables():
    q = psx_mdec.quant_table()
    words = psx_mdec.quant_command(q, q) + psx_mdec.scale_command(psx_mdec.scale_table())
    return struct.pack("<%dI" % len(words), *words)


def star_field():
    rng = Lcg(99)
    out = b""
    for _ in range(256):
        yaw = rng.next() & 4095
        pitch = 30 + (rng.next() % 420)
        bright = 96 + rng.next() % 160
        out += struct.pack("<hhBBBB", yaw, pitch, bright, bright, min(255, bright + 40), 0)
    return out


def message():
    """The centre captions: Shift-JIS records, NUL after each, an empty one at the end."""
    return b"".join(sjis(jp) + b"\0" for jp, _en in CAPTIONS) + b"\0"


def c_bytes(data):
    return "{" + ", ".join("0x%02X" % b for b in data) + "}"


def text_tables_c():
    """The font's Shift-JIS table and the texts the demo reads in place (low byte first)."""
    cells = sorted(font_cells().items())
    title = title_label()
    saves = sjis_le(SAVES[0])
    return "\n".join([
        "const unsigned short g_sjis_codes[%d] = {%s};" % (len(cells), ", ".join("0x%04X" % c for c, _ in cells)),
        "const unsigned char g_sjis_cells[%d] = {%s};" % (len(cells), ", ".join(str(v) for _, v in cells)),
        "const int g_sjis_count = %d;" % len(cells),
        "unsigned char g_title_label[%d] = %s;" % (TITLE_WIDTH + 2, c_bytes(title + b"\0\0")),
        "unsigned char g_saves_label[%d] = %s;" % (len(saves) + 2, c_bytes(saves + b"\0\0")),
    ]) + "\n"


def sine_table_c():
    vals = [int(round(4096 * math.sin(i * math.pi / 2048))) for i in range(1025)]
    lines = ["/* Generated by guest/demo/assets/make_assets.py. */",
             "const short g_sin_quarter[1025] = {"]
    for i in range(0, 1025, 16):
        lines.append("    " + ", ".join(str(v) for v in vals[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    assets = pack([
        ("FONT", font_texture()),
        ("HINT", hint_texture()),
        ("GROUND", ground_texture()),
        ("CRATE", crate_texture()),
        ("SPARK", spark_texture()),
        ("WATER", water_texture()),
        ("SPUBANK", sample_bank()),
        ("MDECTAB", mdec_tables()),
    ])
    scene = pack([
        ("EMBLEM", emblem_texture()),
        ("PHOTO", photo_texture()),
        ("STARS", star_field()),
        ("MESSAGE", message()),
    ])
    for name, blob in (("ASSETS.BIN", assets), ("SCENE.DAT", scene)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(blob)
    with open(os.path.join(out, "demo_tables.c"), "w") as f:
        f.write(sine_table_c() + text_tables_c())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
