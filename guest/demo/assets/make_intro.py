#!/usr/bin/env python3
"""Builds the intro movie: a generated image sequence coded for the MDEC, interleaved with
XA-ADPCM sound, as raw 2352-byte sectors that the disc writer places and seals.

    make_intro.py OUT.STR [--frames N] [--jobs N]

Layout: groups of 32 sectors, the first of each an XA audio sector (file 1, channel 1,
18,900 Hz mono: at double speed one such sector every 32 keeps the sound fed), the other 31
data sectors. Every video frame takes exactly FRAME_SECTORS data sectors (unused ones carry
no chunk), so the drive's pace is the movie's clock: 150 * 31 / 32 / FRAME_SECTORS frames a
second. A data sector holds a 32-byte header and 2016 bytes of the frame's MDEC command:

    u32 "KVST"; u16 chunk, chunks; u16 frame, frames; u32 command bytes; u16 width, height;
    u32 reserved[3]     (chunk 0xFFFF: filler)
"""
import argparse
import math
import multiprocessing
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import psx_mdec  # noqa: E402
import xa_adpcm  # noqa: E402

from demo_font import GLYPHS  # noqa: E402

WIDTH, HEIGHT = 160, 112
FRAME_SECTORS = 10
GROUP = 32
PAYLOAD = 2016
MAGIC = b"KVST"
XA_RATE = 18900
FILE, CHANNEL = 1, 1
SUBMODE_DATA = 0x48   # real time, data
SUBMODE_AUDIO = 0x64  # real time, form 2, audio
CODING_MONO_18900 = 0x04


def text_mask(text, scale):
    """Pixels (x, y) of text in the demo font, each font pixel scale x scale."""
    pts = set()
    for i, ch in enumerate(text):
        for r, bits in enumerate(GLYPHS.get(ch, GLYPHS["?"])):
            for c in range(5):
                if bits & (0x10 >> c):
                    for dy in range(scale):
                        for dx in range(scale):
                            pts.add((i * 6 * scale + c * scale + dx, r * scale + dy))
    return pts, len(text) * 6 * scale - scale, 7 * scale


TITLE = text_mask("KESTROVAN", 2)
SUBTITLE = text_mask("DEMO DISC", 1)


def _blend(rgb, x, y, colour, w):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        o = 3 * (y * WIDTH + x)
        for k in range(3):
            rgb[o + k] = min(255, int(rgb[o + k] * (1 - w) + colour[k] * w))


def frame_rgb(n, frames):
    """Frame n: a still gradient, a ring of dots turning, the title and subtitle fading in,
    the whole picture fading in and out at the ends. Still areas repeat from frame to frame,
    so the macroblock memo codes them once."""
    t = n / frames
    fade = max(0.0, min(1.0, n / 8.0, (frames - 1 - n) / 8.0))
    rgb = bytearray()
    for y in range(HEIGHT):
        v = y / HEIGHT
        rgb += bytes((int((12 + 36 * v) * fade), int((16 + 44 * v) * fade), int((70 + 60 * (1 - v)) * fade))) * WIDTH
    for k in range(12):
        a = k * math.pi / 6 + t * 3.0
        cx, cy = 80 + 62 * math.cos(a), 52 + 36 * math.sin(a)
        for y in range(int(cy) - 4, int(cy) + 5):
            for x in range(int(cx) - 4, int(cx) + 5):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 < 16:
                    _blend(rgb, x, y, (255, 220, 120), (1 - d2 / 16) * fade)
    for (pts, w, _h), top, start, colour in ((TITLE, 38, 0.2, (255, 236, 180)), (SUBTITLE, 64, 0.5, (170, 220, 255))):
        alpha = max(0.0, min(1.0, (t - start) * 4)) * fade
        if alpha > 0:
            left = (WIDTH - w) // 2
            for x, y in pts:
                _blend(rgb, left + x, top + y, colour, alpha)
    return list(rgb)


_MEMO = {}


def encode_frame(args):
    """The frame's decode command as bytes, padded to whole 32-word DMA blocks, and its qscale."""
    n, frames = args
    rgb = frame_rgb(n, frames)
    q = psx_mdec.quant_table()
    for qscale in range(2, 64):
        halves = []
        for mx in range(0, WIDTH, 16):
            for my in range(0, HEIGHT, 16):
                halves += psx_mdec.encode_macroblock(rgb, WIDTH, mx, my, q, q, qscale, _MEMO)
        words = psx_mdec.halves_to_words(halves)
        words += [0xFE00FE00] * (-(len(words) + 1) % 32)
        cmd = psx_mdec.decode_command(words, depth=15)
        data = struct.pack("<%dI" % len(cmd), *cmd)
        if len(data) <= FRAME_SECTORS * PAYLOAD:
            return data
    raise ValueError("frame %d does not fit in %d sectors" % (n, FRAME_SECTORS))


def jingle(samples):
    """The intro's sound: a soft arpeggio over a swelling chord."""
    chords = [(57, 60, 64, 71), (53, 57, 60, 67), (48, 52, 55, 64), (55, 59, 62, 67)]
    out = []
    seg = samples // len(chords)
    for i in range(samples):
        t = i / XA_RATE
        c = chords[min(len(chords) - 1, i // seg)]
        local = (i % seg) / XA_RATE
        v = 0.0
        for k, note in enumerate(c[:3]):
            f = 440.0 * 2 ** ((note - 69) / 12)
            v += 0.18 * math.sin(2 * math.pi * f * t + k) * min(1.0, local * 3)
        step = int(local * 8) % 4
        f = 440.0 * 2 ** ((c[step] + 12 - 69) / 12)
        env = math.exp(-((local * 8) % 1.0) * 5)
        v += 0.3 * math.sin(2 * math.pi * f * t) * env
        fade = min(1.0, t * 2, (samples - i) / XA_RATE * 2)
        out.append(max(-32768, min(32767, int(v * 26000 * fade))))
    return out


def data_sector(payload_header, payload):
    sub = bytes([FILE, CHANNEL, SUBMODE_DATA, 0])
    user = payload_header + payload
    user += bytes(2048 - len(user))
    return xa_adpcm.SYNC + bytes([0, 0, 0, 2]) + sub + sub + user + bytes(4 + 276)


def build(frames, jobs):
    work = [(n, frames) for n in range(frames)]
    groups = (frames * FRAME_SECTORS + GROUP - 2) // (GROUP - 1)
    enc = xa_adpcm.XaEncoder(stereo=False)
    per = enc.samples_per_sector()
    pcm = jingle(groups * per)
    if jobs > 1:
        with multiprocessing.Pool(jobs) as pool:
            pending = pool.map_async(encode_frame, work, (frames + jobs - 1) // jobs)
            audio = [enc.encode_sector(pcm[g * per:(g + 1) * per]) for g in range(groups)]
            coded = pending.get()
    else:
        coded = [encode_frame(w) for w in work]
        audio = [enc.encode_sector(pcm[g * per:(g + 1) * per]) for g in range(groups)]
    data = []
    for n, blob in enumerate(coded):
        chunks = (len(blob) + PAYLOAD - 1) // PAYLOAD
        for c in range(FRAME_SECTORS):
            if c < chunks:
                head = MAGIC + struct.pack("<HHHHIHHIII", c, chunks, n, frames, len(blob), WIDTH, HEIGHT, 0, 0, 0)
                data.append(data_sector(head, blob[c * PAYLOAD:(c + 1) * PAYLOAD]))
            else:
                head = MAGIC + struct.pack("<HHHHIHHIII", 0xFFFF, chunks, n, frames, 0, WIDTH, HEIGHT, 0, 0, 0)
                data.append(data_sector(head, b""))
    out = bytearray()
    for g in range(groups):
        submode = SUBMODE_AUDIO | (xa_adpcm.SUBMODE_EOF if g == groups - 1 else 0)
        out += xa_adpcm.raw_sector(0, FILE, CHANNEL, submode, CODING_MONO_18900, audio[g])
        for s in data[g * (GROUP - 1):(g + 1) * (GROUP - 1)]:
            out += s
    return bytes(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("--frames", type=int, default=72)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    a = ap.parse_args(argv)
    blob = build(a.frames, a.jobs)
    with open(a.output, "wb") as f:
        f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
