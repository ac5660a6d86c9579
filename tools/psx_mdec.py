#!/usr/bin/env python3
"""A small encoder for the console's MDEC (standard library only).

Turns an RGB image into the word stream a program sends to the MDEC command port: the
quantisation tables (command 2), the IDCT scale table (command 3) and one decode command
(command 1) whose parameters are the run-length coded macroblocks (Cr, Cb, Y1..Y4), each block
a DC half (quantiser scale << 10 | 10-bit DC) followed by (zero run << 10 | 10-bit level)
halves and the end code 0xFE00.

The arithmetic mirrors the decoder: its IDCT divides by 16 relative to the orthonormal
transform, the DC is dequantised as level * q[0] * 16 and an AC as ((level * q[k] * scale) >> 3) * 16.

    psx_mdec.py testimage OUT.ppm [--width W] [--height H] [--noise AMPLITUDE]
    psx_mdec.py encode IN.ppm OUT.mdec [--qscale N] [--depth 24|15]
    psx_mdec.py psnr A.ppm B.ppm

An .mdec file is the little-endian 32-bit words to write to 0x1F801820, in order. Macroblocks
run down each 16-pixel column, then across (the order a player copies them to VRAM).
"""
import argparse
import math
import operator
import struct
import sys

# Standard zigzag order: entry k is the natural index 8 * row + column.
ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
    7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]

# The MPEG-1 default intra matrix (natural order); q[0] = 2 for the DC.
INTRA_NATURAL = [
    8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
]

END_OF_BLOCK = 0xFE00


def quant_table():
    """The 64-byte quantisation table in coded (zigzag) order."""
    q = [INTRA_NATURAL[ZIGZAG[k]] for k in range(64)]
    q[0] = 2
    return q


def _cos_table():
    return [[(1 / math.sqrt(2) if u == 0 else 1.0) * math.cos((2 * y + 1) * u * math.pi / 16) for y in range(8)]
            for u in range(8)]


_COS = _cos_table()


def scale_table():
    """The IDCT matrix M[u][y] row-major as signed 16-bit values (32768 * c(u) * cos)."""
    return [max(-32768, min(32767, round(32768 * _COS[u][y]))) for u in range(8) for y in range(8)]


def fdct(block):
    """Orthonormal 8x8 forward DCT of 64 samples (natural order) -> G[u][v] (natural order)."""
    tmp = [0.0] * 64  # rows transformed: tmp[8 * y + v]
    for y in range(8):
        row = block[8 * y:8 * y + 8]
        for v in range(8):
            tmp[8 * y + v] = 0.5 * sum(map(operator.mul, row, _COS[v]))
    out = [0.0] * 64
    for v in range(8):
        col = tmp[v::8]
        for u in range(8):
            out[8 * u + v] = 0.5 * sum(map(operator.mul, col, _COS[u]))
    return out


def _level(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def encode_block(samples, q, qscale):
    """Run-length halves of one block (samples -128..127, natural order)."""
    g = fdct(samples)
    target = [16.0 * g[ZIGZAG[k]] for k in range(64)]  # the decoder's coefficient for position k
    # DC: F = v * q0 * 16 -/+ 8
    dc = target[0]
    v = _level((dc + (8 if dc > 0 else -8 if dc < 0 else 0)) / (16.0 * q[0])) if q[0] else _level(dc / 32.0)
    v = max(-512, min(511, v))
    halves = [(qscale << 10) | (v & 0x3FF)]
    run = 0
    for k in range(1, 64):
        m = q[k] * qscale
        lv = _level(target[k] / (2.0 * m)) if m else _level(target[k] / 32.0)
        lv = max(-512, min(511, lv))
        if lv == 0:
            run += 1
            continue
        halves.append((run << 10) | (lv & 0x3FF))
        run = 0
    halves.append(END_OF_BLOCK)
    return halves


def rgb_to_ycc(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b
    return y, (b - y) / 1.772, (r - y) / 1.402


def encode_macroblock(rgb, width, mx, my, q_y, q_c, qscale, memo=None):
    """Halves of the macroblock whose top-left pixel is (mx, my); rgb is a flat R,G,B list.
    With a memo dict, a macroblock whose pixels were coded before (with the same tables and
    qscale) is not coded again: a movie's still parts cost nothing after their first frame."""
    if memo is not None:
        key = (tuple(tuple(rgb[3 * ((my + i) * width + mx):3 * ((my + i) * width + mx + 16)]) for i in range(16)),
               tuple(q_y), tuple(q_c), qscale)
        hit = memo.get(key)
        if hit is None:
            hit = memo[key] = encode_macroblock(rgb, width, mx, my, q_y, q_c, qscale)
        return hit
    ys = [0.0] * 256
    cb = [0.0] * 256
    cr = [0.0] * 256
    for i in range(16):
        for j in range(16):
            o = 3 * ((my + i) * width + mx + j)
            y, b, r = rgb_to_ycc(rgb[o], rgb[o + 1], rgb[o + 2])
            ys[16 * i + j] = y - 128.0
            cb[16 * i + j] = b
            cr[16 * i + j] = r
    sub_cb = [0.0] * 64
    sub_cr = [0.0] * 64
    for i in range(8):
        for j in range(8):
            idx = [16 * (2 * i + a) + 2 * j + b for a in range(2) for b in range(2)]
            sub_cb[8 * i + j] = sum(cb[t] for t in idx) / 4.0
            sub_cr[8 * i + j] = sum(cr[t] for t in idx) / 4.0
    out = encode_block(sub_cr, q_c, qscale) + encode_block(sub_cb, q_c, qscale)
    for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
        blk = [ys[16 * (by + i) + bx + j] for i in range(8) for j in range(8)]
        out += encode_block(blk, q_y, qscale)
    return out


def halves_to_words(halves):
    if len(halves) % 2:
        halves = halves + [END_OF_BLOCK]
    return [halves[i] | (halves[i + 1] << 16) for i in range(0, len(halves), 2)]


def quant_command(q_y, q_c):
    data = bytes(q_y) + bytes(q_c)
    return [(2 << 29) | 1] + list(struct.unpack('<32I', data))


def scale_command(scale):
    halves = [v & 0xFFFF for v in scale]
    return [3 << 29] + halves_to_words(halves)


def decode_command(words, depth=24, signed=False, bit15=False):
    code = {4: 0, 8: 1, 24: 2, 15: 3}[depth]
    if len(words) > 0xFFFF:
        raise ValueError('a decode command carries at most 65535 words')
    return [(1 << 29) | (code << 27) | (int(signed) << 26) | (int(bit15) << 25) | len(words)] + words


def encode_image(rgb, width, height, qscale=2, depth=24):
    """The whole command stream for one image (width and height multiples of 16)."""
    if width % 16 or height % 16:
        raise ValueError('width and height must be multiples of 16')
    q = quant_table()
    halves = []
    for mx in range(0, width, 16):
        for my in range(0, height, 16):
            halves += encode_macroblock(rgb, width, mx, my, q, q, qscale)
    return quant_command(q, q) + scale_command(scale_table()) + decode_command(halves_to_words(halves), depth)


def test_image(width, height, noise=0):
    """A fixed picture with smooth gradients, a disc and soft bands; `noise` adds fixed
    pseudo-random grain of that amplitude (texture for speed measurements)."""
    rgb = []
    seed = 12345
    cx, cy, rad = width * 0.62, height * 0.45, min(width, height) * 0.28
    for y in range(height):
        for x in range(width):
            r = 40 + 180 * x / max(1, width - 1)
            g = 30 + 160 * y / max(1, height - 1)
            b = 128 + 90 * math.sin(x / 9.0) * math.cos(y / 13.0)
            d = math.hypot(x - cx, y - cy)
            if d < rad:
                w = min(1.0, (rad - d) / 3.0)
                r, g, b = r * (1 - w) + 230 * w, g * (1 - w) + 200 * w, b * (1 - w) + 60 * w
            for c in (r, g, b):
                if noise:
                    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                    c += (seed >> 16) % (2 * noise + 1) - noise
                rgb.append(max(0, min(255, int(round(c)))))
    return rgb


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    parts = []
    pos = 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    if parts[0] != b'P6' or int(parts[3]) != 255:
        raise ValueError('%s: not an 8-bit binary PPM' % path)
    w, h = int(parts[1]), int(parts[2])
    pixels = data[pos + 1:pos + 1 + 3 * w * h]
    if len(pixels) != 3 * w * h:
        raise ValueError('%s: truncated' % path)
    return w, h, list(pixels)


def write_ppm(path, width, height, rgb):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(bytes(rgb))


def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return float('inf') if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = ap.add_subparsers(dest='cmd', required=True)
    t = sub.add_parser('testimage')
    t.add_argument('out')
    t.add_argument('--width', type=int, default=64)
    t.add_argument('--height', type=int, default=48)
    t.add_argument('--noise', type=int, default=0)
    e = sub.add_parser('encode')
    e.add_argument('image')
    e.add_argument('out')
    e.add_argument('--qscale', type=int, default=2)
    e.add_argument('--depth', type=int, choices=(15, 24), default=24)
    p = sub.add_parser('psnr')
    p.add_argument('a')
    p.add_argument('b')
    args = ap.parse_args(argv)
    if args.cmd == 'testimage':
        write_ppm(args.out, args.width, args.height, test_image(args.width, args.height, args.noise))
    elif args.cmd == 'encode':
        if not 1 <= args.qscale <= 63:
            ap.error('--qscale must be 1..63')
        w, h, rgb = read_ppm(args.image)
        words = encode_image(rgb, w, h, args.qscale, args.depth)
        with open(args.out, 'wb') as f:
            f.write(struct.pack('<%dI' % len(words), *words))
    else:
        wa, ha, a = read_ppm(args.a)
        wb, hb, b = read_ppm(args.b)
        if (wa, ha) != (wb, hb):
            ap.error('the images differ in size')
        print('%.2f' % psnr(a, b))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
