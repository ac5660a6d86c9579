#!/usr/bin/env python3
"""Writes the demo disc's CD-DA track: 44,100 Hz stereo 16-bit little-endian PCM, generated.

    make_track.py OUT.raw [--seconds S]

A four-chord loop at 100 beats a minute: bass, a chord pad on the left, a lead on the right,
hats and a kick in the middle. Notes are read from wavetables, so the whole track takes
about a second to make.
"""
import argparse
import functools
import itertools
import math
import operator
import struct
import sys

RATE = 44100
BPM = 100
TABLE = 4096

SINE = [math.sin(2 * math.pi * i / TABLE) for i in range(TABLE)]
SAW = [0.8 * (2 * i / TABLE - 1) + 0.2 * SINE[i] for i in range(TABLE)]
SQUARE = [0.6 if i < TABLE // 2 else -0.6 for i in range(TABLE)]
WAVES = {"sine": SINE, "saw": SAW, "square": SQUARE}

CHORDS = [(48, 52, 55), (45, 48, 52), (41, 45, 48), (43, 47, 50)]  # C, Am, F, G
LEAD = [76, 74, 72, 74, 76, 76, 76, None, 74, 74, 74, None, 76, 79, 79, None,
        76, 74, 72, 74, 76, 76, 76, 72, 74, 74, 76, 74, 72, None, None, None]


def freq(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def envelope(length, attack, decay, gain):
    k = math.exp(-1.0 / (decay * RATE))
    env = list(itertools.accumulate(itertools.repeat(k, length - 1), operator.mul, initial=gain))
    for i in range(min(attack, length)):
        env[i] *= i / attack
    return env


@functools.lru_cache(maxsize=None)
def tone(table, note, length, attack, decay, gain):
    """length samples of a wavetable at the note's pitch, linear attack, exponential decay."""
    step = int(freq(note) * TABLE / RATE * 65536)
    wave = WAVES[table]
    return tuple(map(operator.mul, [wave[(i * step >> 16) & (TABLE - 1)] for i in range(length)],
                     envelope(length, attack, decay, gain)))


@functools.lru_cache(maxsize=None)
def noise(length, decay, gain, seed):
    s = seed
    out = []
    for _ in range(length):
        s = (s * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((s >> 16) / 32768.0 - 1.0)
    return tuple(map(operator.mul, out, envelope(length, 0, decay, gain)))


KICK = [math.sin(2 * math.pi * (50 + 80 * math.exp(-i / 2000)) * i / RATE) * 0.5 * math.exp(-i / 6000)
        for i in range(RATE)]


def mix_into(track, at, sound):
    end = min(len(track), at + len(sound))
    track[at:end] = map(operator.add, track[at:end], sound)


@functools.lru_cache(maxsize=None)
def chord_pad(chord, length):
    pad = [0.0] * length
    for note in chord:
        mix_into(pad, 0, tone("saw", note + 12, length, RATE // 8, 3.0, 0.09))
    return tuple(pad)


def render(seconds):
    n = int(seconds * RATE)
    left = [0.0] * n
    right = [0.0] * n
    beat = int(RATE * 60 / BPM)
    eighth = beat // 2
    bar = beat * 4
    bars = (n + bar - 1) // bar
    for b in range(bars):
        chord = CHORDS[(b // 2) % 4]
        start = b * bar
        pad = chord_pad(chord, bar)
        mix_into(left, start, pad)
        mix_into(right, start, [v * 0.4 for v in pad])
        for e in range(8):
            at = start + e * eighth
            bass_note = chord[0] - 12 + (12 if e % 4 == 3 else 0)
            bass = tone("square", bass_note, eighth, 40, 0.25, 0.22)
            mix_into(left, at, bass)
            mix_into(right, at, bass)
            hat = noise(eighth // 3, 0.02, 0.10 if e % 2 else 0.05, 77 + e % 4)
            mix_into(left, at, hat)
            mix_into(right, at, hat)
        for q in (0, 2):
            kick = KICK[:beat]
            mix_into(left, start + q * beat, kick)
            mix_into(right, start + q * beat, kick)
        for e in range(8):
            note = LEAD[(b % 4) * 8 + e]
            if note is not None:
                lead = tone("sine", note, eighth, 200, 0.35, 0.20)
                mix_into(right, start + e * eighth, lead)
                mix_into(left, start + e * eighth, [v * 0.35 for v in lead])
    fade = RATE
    for i in range(fade):
        g = i / fade
        left[n - 1 - i] *= g
        right[n - 1 - i] *= g
    inter = [0.0] * (2 * n)
    inter[0::2] = left
    inter[1::2] = right
    return struct.pack("<%dh" % (2 * n), *[int(v * 30000) if -1.09 < v < 1.09 else (32767 if v > 0 else -32768)
                                            for v in inter])


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("--seconds", type=float, default=20.0)
    a = ap.parse_args(argv)
    with open(a.output, "wb") as f:
        f.write(render(a.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
