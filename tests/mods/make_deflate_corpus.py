#!/usr/bin/env python3
"""A corpus of raw DEFLATE streams with zlib's own decoding of each, for the differential test of
our decoder.

    make_deflate_corpus.py OUT

writes OUT/<name>.deflate (the stream), OUT/<name>.raw (what zlib inflates it to) and OUT/index
(one name per line). Streams come from zlib's encoder (stored blocks at level 0, fixed codes with
Z_FIXED, dynamic codes at the default level and 9, many blocks by joining sync-flushed pieces of
different encoders) over inputs laid out so that matches of chosen lengths sit at chosen
distances, and from a small fixed-code encoder here, which reaches what zlib never emits: every
length and distance symbol at both ends of its extra bits, distance 32768, length 258 spelled as
symbol 284, overlapping copies, stored blocks of 0 and 65,535 bytes."""
import os
import random
import sys
import zlib

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163,
               195, 227, 258]
LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
             4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):  # least-significant bit first
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):  # Huffman codes go most-significant bit first
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def align(self):
        if self.n:
            self.put(0, 8 - self.n)

    def done(self):
        self.align()
        return bytes(self.out)


class Fixed:
    """Fixed-code blocks, symbol by symbol; keeps what the stream decodes to."""

    def __init__(self, bits):
        self.b = bits
        self.data = bytearray()

    def header(self, final):
        self.b.put(final, 1)
        self.b.put(1, 2)

    def symbol(self, s):
        if s < 144:
            self.b.code(0x30 + s, 8)
        elif s < 256:
            self.b.code(0x190 + s - 144, 9)
        elif s < 280:
            self.b.code(s - 256, 7)
        else:
            self.b.code(0xC0 + s - 280, 8)

    def literal(self, byte):
        self.symbol(byte)
        self.data.append(byte)

    def match(self, length_symbol, length, distance_symbol, distance):
        assert 0 <= length - LENGTH_BASE[length_symbol] < 1 << LENGTH_EXTRA[length_symbol] or length == 258
        assert 0 <= distance - DIST_BASE[distance_symbol] < 1 << DIST_EXTRA[distance_symbol]
        self.symbol(257 + length_symbol)
        self.b.put(length - LENGTH_BASE[length_symbol], LENGTH_EXTRA[length_symbol])
        self.b.code(distance_symbol, 5)
        self.b.put(distance - DIST_BASE[distance_symbol], DIST_EXTRA[distance_symbol])
        for _ in range(length):
            self.data.append(self.data[-distance])

    def end(self):
        self.symbol(256)


def stored(bits, data, final, expected):
    bits.put(final, 1)
    bits.put(0, 2)
    bits.align()
    n = len(data)
    bits.put(n, 16)
    bits.put(n ^ 0xFFFF, 16)
    for byte in data:
        bits.put(byte, 8)
    expected.extend(data)


def every_symbol_stream(rng):
    """Every length symbol and every distance symbol at its base and at its largest value."""
    b = Bits()
    f = Fixed(b)
    f.header(1)
    for byte in rng.randbytes(32768):
        f.literal(byte)
    for ls in range(29):
        top = LENGTH_BASE[ls] + (1 << LENGTH_EXTRA[ls]) - 1
        for length in sorted({LENGTH_BASE[ls], top}):
            ds = ls % 30
            f.match(ls, length, ds, DIST_BASE[ds])
            f.literal(rng.randrange(256))
    for ds in range(30):
        top = DIST_BASE[ds] + (1 << DIST_EXTRA[ds]) - 1
        for distance in sorted({DIST_BASE[ds], top}):
            f.match(ds % 29, LENGTH_BASE[ds % 29], ds, distance)
    f.match(28, 258, 29, 32768)   # the longest copy from the farthest point
    f.match(27, 258, 0, 1)        # length 258 spelled 227 + 31 with symbol 284
    f.end()
    return b.done(), bytes(f.data)


def overlap_stream(rng):
    """Copies that read their own output: distance below length."""
    b = Bits()
    f = Fixed(b)
    f.header(1)
    for byte in b"abcdefgh":
        f.literal(byte)
    for length_symbol, length, distance_symbol, distance in [
            (28, 258, 0, 1), (7, 10, 1, 2), (8, 11, 2, 3), (0, 3, 1, 2), (27, 257, 4, 5), (9, 14, 5, 7),
            (18, 53, 6, 12), (26, 200, 11, 63)]:
        f.match(length_symbol, length, distance_symbol, distance)
        f.literal(rng.randrange(256))
    f.end()
    return b.done(), bytes(f.data)


def stored_stream(rng):
    """Stored blocks of 0 and 65,535 bytes between fixed and stored ones, then an empty final one."""
    b = Bits()
    data = bytearray()
    stored(b, b"", 0, data)
    stored(b, rng.randbytes(65535), 0, data)
    f = Fixed(b)
    f.data = data
    f.header(0)
    f.literal(7)
    f.match(0, 3, 0, 1)
    f.end()
    stored(b, b"tail", 0, data)
    stored(b, b"", 1, data)
    return b.done(), bytes(data)


def matches_input(rng):
    """Random bytes with copies of chosen lengths at chosen distances, each followed by a byte that
    ends the match, so an encoder finds exactly those lengths there."""
    base = bytearray(rng.randbytes(40000))
    out = bytearray(base)
    lengths = [3, 4, 5, 10, 11, 12, 13, 16, 34, 35, 42, 130, 131, 226, 227, 256, 257, 258]
    distances = [1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 24, 25, 32, 33, 48, 64, 96, 128, 192, 256, 384, 512, 768,
                 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576, 24577, 32000, 32506]
    for i, d in enumerate(distances):
        for length in (lengths[i % len(lengths)], lengths[(i * 7 + 3) % len(lengths)]):
            if d < length:
                continue
            src = len(out) - d
            piece = out[src:src + length]
            out += piece
            out.append(out[src + length] ^ 0xFF if src + length < len(out) else 0)
            out += rng.randbytes(5)
    for length in lengths:  # runs: distance 1 with every length
        out += bytes([rng.randrange(256)]) * (length + 1)
        out += rng.randbytes(3)
    return bytes(out)


def image_like(rng, n):
    out = bytearray()
    w = 320
    for i in range(n):
        x, y = i % w, i // w
        out.append((x * 3 + y * 5 + (rng.randrange(4) if (x ^ y) & 8 else 0)) & 0xFF)
    return bytes(out)


def text_like(rng, n):
    words = b"the quick brown fox jumps over a lazy dog mod package manifest version feature option patch".split()
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + (b"\n" if rng.randrange(12) == 0 else b" ")
    return bytes(out[:n])


def zlib_stream(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, pieces=1):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    out = bytearray()
    step = max(1, len(data) // pieces)
    for i in range(0, len(data), step):
        out += c.compress(data[i:i + step])
        if pieces > 1:
            out += c.flush(zlib.Z_FULL_FLUSH)
    return bytes(out + c.flush())


def joined_stream(parts):
    """Sync-flushed pieces of different encoders joined into one stream: each piece's copies reach
    only its own bytes, which lie at the same distances in the joined output."""
    out = bytearray()
    for i, (data, level, strategy) in enumerate(parts):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        out += c.compress(data)
        out += c.flush(zlib.Z_FINISH if i == len(parts) - 1 else zlib.Z_SYNC_FLUSH)
    return bytes(out)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(1951)
    text, image, matches = text_like(rng, 300000), image_like(rng, 200000), matches_input(rng)
    zeros = bytes(100000) + b"\1" + bytes(5000)
    noise = rng.randbytes(70000)
    streams = {}
    for name, data in [("text", text), ("image", image), ("matches", matches), ("zeros", zeros), ("noise", noise)]:
        streams["level0_" + name] = zlib_stream(data, 0)
        streams["fixed_" + name] = zlib_stream(data, 6, zlib.Z_FIXED)
        streams["default_" + name] = zlib_stream(data)
        streams["level9_" + name] = zlib_stream(data, 9)
    streams["level1_text"] = zlib_stream(text, 1)
    streams["huffman_only_image"] = zlib_stream(image, 6, zlib.Z_HUFFMAN_ONLY)
    streams["rle_zeros"] = zlib_stream(zeros, 6, zlib.Z_RLE)
    streams["many_blocks_text"] = zlib_stream(text, 9, pieces=40)
    streams["many_blocks_level0"] = zlib_stream(noise, 0, pieces=9)
    streams["joined_mixed"] = joined_stream([(text[:5000], 9, 0), (noise[:3000], 0, 0), (image[:8000], 6, zlib.Z_FIXED),
                                             (b"", 6, 0), (matches[:60000], 9, 0)])
    streams["stored_65535"] = zlib_stream(noise[:65535], 0)
    for level in (0, 6, 9):
        streams["empty_level%d" % level] = zlib_stream(b"", level)
    streams["empty_fixed"] = zlib_stream(b"", 6, zlib.Z_FIXED)
    streams["one_byte"] = zlib_stream(b"x", 9)

    originals = {}
    for name, (stream, data) in [("hand_every_symbol", every_symbol_stream(rng)), ("hand_overlap", overlap_stream(rng)),
                                 ("hand_stored", stored_stream(rng))]:
        streams[name], originals[name] = stream, data
    with open(os.path.join(out_dir, "index"), "w") as index:
        for name, stream in streams.items():
            raw = zlib.decompress(stream, -15)
            if name in originals and raw != originals[name]:
                sys.exit("zlib disagrees with the hand-made stream " + name)
            with open(os.path.join(out_dir, name + ".deflate"), "wb") as f:
                f.write(stream)
            with open(os.path.join(out_dir, name + ".raw"), "wb") as f:
                f.write(raw)
            index.write(name + "\n")


if __name__ == "__main__":
    main()
