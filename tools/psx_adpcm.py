#!/usr/bin/env python3
"""SPU ADPCM: encode 16-bit PCM into 16-byte sound-RAM blocks, decode them, write VAG files.

A block is a header byte (bits 0-3 shift, bits 4-7 prediction filter), a flags byte (bit 0 loop
end, bit 1 loop repeat, bit 2 loop start) and 28 signed 4-bit samples, low nibble first.

    psx_adpcm.py encode IN.wav|IN.raw OUT.vag|OUT.S|OUT.bin [--rate HZ] [--loop-start SAMPLE]
                                                              [--name NAME] [--symbol SYMBOL]

A .raw input is mono signed 16-bit little-endian PCM; a .wav input must be mono 16-bit. Without
--loop-start the sample plays once (its last block ends without repeat); with it, the block that
holds that sample starts the loop and the last block repeats to it.
"""
import argparse
import struct
import sys
import wave

FILTERS = ((0, 0), (60, 0), (115, -52), (98, -55), (122, -60))
SAMPLES_PER_BLOCK = 28
FLAG_END, FLAG_REPEAT, FLAG_START = 1, 2, 4


def _clamp16(v):
    return -0x8000 if v < -0x8000 else 0x7FFF if v > 0x7FFF else v


def decode_block(block, hist=(0, 0)):
    """Decodes one 16-byte block; returns (28 samples, (newest, older))."""
    shift = min(block[0] & 0x0F, 12)
    f = block[0] >> 4
    f0, f1 = FILTERS[f] if f < len(FILTERS) else (0, 0)
    newest, older = hist
    out = []
    for i in range(SAMPLES_PER_BLOCK):
        nib = (block[2 + i // 2] >> ((i & 1) * 4)) & 0xF
        raw = ((nib << 12) - (0x10000 if nib & 8 else 0)) >> shift
        s = _clamp16(raw + ((f0 * newest + f1 * older + 32) >> 6))
        out.append(s)
        older, newest = newest, s
    return out, (newest, older)


def decode(data, hist=(0, 0)):
    """Decodes consecutive blocks (flags are ignored)."""
    out = []
    for i in range(0, len(data) - 15, 16):
        samples, hist = decode_block(data[i:i + 16], hist)
        out.extend(samples)
    return out


def _try(samples, hist, f0, f1, shift, limit):
    """Closed-loop encode with one filter and shift; stops once the error passes limit."""
    newest, older = hist
    nibbles = []
    err = 0
    step = 1 << shift  # a nibble step is 4096 >> shift
    for x in samples:
        pred = (f0 * newest + f1 * older + 32) >> 6
        want = (x - pred) * step
        nib = (want + 2048) >> 12  # nearest step
        nib = -8 if nib < -8 else 7 if nib > 7 else nib
        s = _clamp16(((nib * 4096) >> shift) + pred)
        err += (x - s) * (x - s)
        if err >= limit:
            return None
        nibbles.append(nib & 0xF)
        older, newest = newest, s
    return err, nibbles, (newest, older)


def _near_shifts(samples, hist, f0, f1):
    """The shifts worth trying for one filter: around the one its open-loop residual peak needs."""
    newest, older = hist
    peak = 0
    for x in samples:
        r = x - ((f0 * newest + f1 * older + 32) >> 6)
        peak = max(peak, -r if r < 0 else r)
        older, newest = newest, x
    shift = 12
    while shift > 0 and (peak * (1 << shift) + 2048) >> 12 > 7:
        shift -= 1
    return sorted({max(0, shift - 1), shift, min(12, shift + 1)})


def encode_block(samples, hist=(0, 0), flags=0, search="full"):
    """Encodes 28 samples (shorter input is padded with zeros); returns (16 bytes, history).
    search "full" tries every shift of every filter; "near" only the three shifts around the
    residual peak of each filter (about four times faster, nearly always the same choice)."""
    samples = list(samples) + [0] * (SAMPLES_PER_BLOCK - len(samples))
    best = None
    for f, (f0, f1) in enumerate(FILTERS):
        for shift in (range(13) if search == "full" else _near_shifts(samples, hist, f0, f1)):
            r = _try(samples, hist, f0, f1, shift, best[0] if best else float("inf"))
            if r is not None and (best is None or r[0] < best[0]):
                best = (r[0], f, shift, r[1], r[2])
    _, f, shift, nibbles, new_hist = best
    body = bytes(nibbles[i] | (nibbles[i + 1] << 4) for i in range(0, SAMPLES_PER_BLOCK, 2))
    return bytes([(f << 4) | shift, flags]) + body, new_hist


def encode(samples, loop_start=None, search="full"):
    """Encodes a whole sample; see the module text for the loop flags."""
    samples = list(samples)
    blocks = max(1, (len(samples) + SAMPLES_PER_BLOCK - 1) // SAMPLES_PER_BLOCK)
    start_block = None if loop_start is None else min(loop_start // SAMPLES_PER_BLOCK, blocks - 1)
    out = bytearray()
    hist = (0, 0)
    for b in range(blocks):
        flags = 0
        if b == start_block:
            flags |= FLAG_START
        if b == blocks - 1:
            flags |= FLAG_END | (FLAG_REPEAT if start_block is not None else 0)
        block, hist = encode_block(samples[b * SAMPLES_PER_BLOCK:(b + 1) * SAMPLES_PER_BLOCK], hist, flags, search)
        out += block
    return bytes(out)


def vag_bytes(adpcm, rate, name="kestrovan"):
    """A VAG file: 48-byte big-endian header, then the blocks."""
    header = b"VAGp" + struct.pack(">III", 0x20, 0, len(adpcm)) + struct.pack(">I", rate) + bytes(12)
    return header + name.encode("ascii", "replace")[:16].ljust(16, b"\0") + adpcm


def asm_text(adpcm, symbol):
    lines = ["/* Generated by tools/psx_adpcm.py. */", "    .section .rodata", "    .balign 16",
             "    .globl %s" % symbol, "%s:" % symbol]
    for i in range(0, len(adpcm), 16):
        lines.append("    .byte " + ",".join("0x%02X" % b for b in adpcm[i:i + 16]))
    lines += ["    .globl %s_size" % symbol, "    .set %s_size, %d" % (symbol, len(adpcm)), ""]
    return "\n".join(lines)


def read_pcm(path):
    if path.lower().endswith(".wav"):
        with wave.open(path, "rb") as w:
            if w.getnchannels() != 1 or w.getsampwidth() != 2:
                raise ValueError("%s: need mono 16-bit PCM" % path)
            data, rate = w.readframes(w.getnframes()), w.getframerate()
    else:
        with open(path, "rb") as f:
            data, rate = f.read(), None
    if len(data) % 2:
        raise ValueError("%s: odd byte count" % path)
    return list(struct.unpack("<%dh" % (len(data) // 2), data)), rate


def main(argv=None):
    ap = argparse.ArgumentParser(description="SPU ADPCM encoder")
    sub = ap.add_subparsers(dest="cmd", required=True)
    e = sub.add_parser("encode", help="PCM to ADPCM blocks")
    e.add_argument("input")
    e.add_argument("output")
    e.add_argument("--rate", type=int, default=None, help="sample rate for VAG (default: the WAV's, else 44100)")
    e.add_argument("--loop-start", type=int, default=None, help="sample index where the loop starts")
    e.add_argument("--name", default="kestrovan", help="VAG name field")
    e.add_argument("--symbol", default="spu_sample", help="label for .S output")
    args = ap.parse_args(argv)
    try:
        samples, wav_rate = read_pcm(args.input)
    except (OSError, ValueError, wave.Error, struct.error) as exc:
        print("psx_adpcm: %s" % exc, file=sys.stderr)
        return 1
    adpcm = encode(samples, args.loop_start)
    rate = args.rate or wav_rate or 44100
    out = args.output
    if out.lower().endswith(".vag"):
        payload = vag_bytes(adpcm, rate, args.name)
    elif out.endswith(".S") or out.endswith(".s"):
        payload = asm_text(adpcm, args.symbol).encode()
    else:
        payload = adpcm
    try:
        with open(out, "wb") as f:
            f.write(payload)
    except OSError as exc:
        print("psx_adpcm: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
