#!/usr/bin/env python3
"""XA-ADPCM encoder and raw CD-XA sector writer (standard library only).

Encodes 16-bit PCM into 4-bit XA-ADPCM sound groups (37,800 or 18,900 Hz, mono or stereo) and
wraps them into raw Mode 2 Form 2 sectors (2352 bytes: sync, header, subheader, 18 sound groups,
EDC). The tests build their XA fixtures with it; the demo disc builds its XA stream with it.

  xa_adpcm.py sine OUT.bin [--rate 37800|18900] [--stereo] [--freq HZ] [--amplitude A]
                           [--sectors N] [--lba N] [--file N] [--channel N] [--eof] [--pcm OUT.raw]
  xa_adpcm.py encode IN.raw OUT.bin [--rate ...] [--stereo] ...   (IN: s16le, interleaved if stereo)
"""
import argparse
import math
import struct
import sys

K0 = (0, 60, 115, 98)
K1 = (0, 0, -52, -55)
UNIT = 28           # samples per sound unit
GROUPS = 18         # sound groups per sector
SYNC = bytes([0x00] + [0xFF] * 10 + [0x00])

SUBMODE_AUDIO = 0x04
SUBMODE_FORM2 = 0x20
SUBMODE_REALTIME = 0x40
SUBMODE_EOF = 0x80


def clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def _try_unit(samples, hist, f, shift):
    """Quantises one unit with filter f and shift; returns (error, nibbles, new history)."""
    s1, s2 = hist
    err = 0
    nibbles = []
    step = 1 << shift
    for x in samples:
        pred = (s1 * K0[f] + s2 * K1[f] + 32) >> 6
        r = x - pred
        n = (r + (step >> 1)) >> shift if r >= 0 else -((-r + (step >> 1)) >> shift)
        n = -8 if n < -8 else 7 if n > 7 else n
        out = clamp16(n * step + pred)
        err += (x - out) * (x - out)
        nibbles.append(n & 0x0F)
        s2, s1 = s1, out
    return err, nibbles, (s1, s2)


def encode_unit(samples, hist):
    """Best filter and range for 28 samples given the decoder's history (s1, s2).
    Returns (parameter byte, 28 nibbles, new history)."""
    best = None
    for f in range(4):
        # range from the residual peak of the source, then one coarser step for clipping headroom
        s1, s2 = hist
        peak = 0
        for x in samples:
            pred = (s1 * K0[f] + s2 * K1[f] + 32) >> 6
            peak = max(peak, abs(x - pred))
            s2, s1 = s1, x
        shift = 0
        while shift < 12 and peak > (7 << shift):
            shift += 1
        for sh in sorted({max(0, shift - 1), shift, min(12, shift + 1)}):
            err, nibbles, h = _try_unit(samples, hist, f, sh)
            if best is None or err < best[0]:
                best = (err, (f << 4) | (12 - sh), nibbles, h)
    return best[1], best[2], best[3]


class XaEncoder:
    """Keeps the decoder histories across sectors, as the drive's stream does."""

    def __init__(self, stereo):
        self.stereo = stereo
        self.hist = [(0, 0), (0, 0)]

    def samples_per_sector(self):
        return GROUPS * UNIT * (4 if self.stereo else 8)  # frames: 2016 stereo, 4032 mono

    def encode_group(self, frames):
        """frames: list of ints (mono, 224) or (l, r) pairs (stereo, 112). Returns 128 bytes."""
        params = [0] * 8
        data = bytearray(112)
        for u in range(8):
            if self.stereo:
                ch = u & 1
                samples = [frames[(u >> 1) * UNIT + j][ch] for j in range(UNIT)]
            else:
                ch = 0
                samples = frames[u * UNIT:(u + 1) * UNIT]
            p, nibbles, self.hist[ch] = encode_unit(samples, self.hist[ch])
            params[u] = p
            for j, n in enumerate(nibbles):
                data[4 * j + u // 2] |= n << (4 if u & 1 else 0)
        head = bytes(params[0:4] + params + params[4:8])
        return head + bytes(data)

    def encode_sector(self, frames):
        """One sector's worth of frames (padded with silence) -> 2304 bytes."""
        per_group = UNIT * (4 if self.stereo else 8)
        need = self.samples_per_sector()
        silence = (0, 0) if self.stereo else 0
        frames = list(frames) + [silence] * (need - len(frames))
        return b"".join(self.encode_group(frames[g * per_group:(g + 1) * per_group]) for g in range(GROUPS))


def _edc_table():
    t = []
    for i in range(256):
        e = i
        for _ in range(8):
            e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
        t.append(e)
    return t


_EDC = _edc_table()


def edc(data):
    e = 0
    for b in data:
        e = (e >> 8) ^ _EDC[(e ^ b) & 0xFF]
    return e


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def coding_byte(rate, stereo):
    return (0x04 if rate == 18900 else 0x00) | (0x01 if stereo else 0x00)


def raw_sector(lba, file, channel, submode, coding, audio):
    """Mode 2 Form 2 raw sector carrying 2304 bytes of sound groups."""
    a = lba + 150
    header = bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), 2])
    sub = bytes([file, channel, submode, coding])
    user = sub + sub + audio + bytes(20)
    return SYNC + header + user + struct.pack("<I", edc(user))


def encode_stream(frames, rate, stereo, lba=0, file=1, channel=0, eof=False):
    """Whole sectors of XA audio for frames; the last sector carries EOF when asked."""
    enc = XaEncoder(stereo)
    per = enc.samples_per_sector()
    count = max(1, (len(frames) + per - 1) // per)
    coding = coding_byte(rate, stereo)
    out = bytearray()
    for s in range(count):
        submode = SUBMODE_REALTIME | SUBMODE_FORM2 | SUBMODE_AUDIO
        if eof and s == count - 1:
            submode |= SUBMODE_EOF
        out += raw_sector(lba + s, file, channel, submode, coding, enc.encode_sector(frames[s * per:(s + 1) * per]))
    return bytes(out)


def sine_frames(count, rate, freq, amplitude, stereo):
    frames = []
    for i in range(count):
        v = int(round(amplitude * math.sin(2 * math.pi * freq * i / rate)))
        # the right channel at 1.5 times the frequency, so the channels differ
        frames.append((v, int(round(amplitude * math.sin(3 * math.pi * freq * i / rate)))) if stereo else v)
    return frames


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("sine", "encode"):
        p = sub.add_parser(name)
        if name == "encode":
            p.add_argument("input")
        p.add_argument("output")
        p.add_argument("--rate", type=int, choices=(37800, 18900), default=37800)
        p.add_argument("--stereo", action="store_true")
        p.add_argument("--lba", type=int, default=0)
        p.add_argument("--file", type=int, default=1)
        p.add_argument("--channel", type=int, default=0)
        p.add_argument("--eof", action="store_true", help="mark the last sector end of file")
        if name == "sine":
            p.add_argument("--freq", type=float, default=1000.0)
            p.add_argument("--amplitude", type=int, default=16000)
            p.add_argument("--sectors", type=int, default=4)
            p.add_argument("--pcm", help="also write the source samples as s16le")
    a = ap.parse_args(argv)
    per = GROUPS * UNIT * (4 if a.stereo else 8)
    if a.cmd == "sine":
        frames = sine_frames(per * a.sectors, a.rate, a.freq, a.amplitude, a.stereo)
    else:
        with open(a.input, "rb") as f:
            raw = f.read()
        vals = [v[0] for v in struct.iter_unpack("<h", raw[:len(raw) // 2 * 2])]
        frames = list(zip(vals[0::2], vals[1::2])) if a.stereo else vals
    data = encode_stream(frames, a.rate, a.stereo, a.lba, a.file, a.channel, a.eof)
    with open(a.output, "wb") as f:
        f.write(data)
    if a.cmd == "sine" and a.pcm:
        flat = [s for fr in frames for s in fr] if a.stereo else frames
        with open(a.pcm, "wb") as f:
            f.write(struct.pack("<%dh" % len(flat), *flat))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
