#!/usr/bin/env python3
"""Writes the looping test sample of the spu_irq guest program as assembler data: 504 samples
(18 ADPCM blocks) of a two-tone integer waveform, looping from the first block."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import psx_adpcm  # noqa: E402


def waveform(n):
    out = []
    for i in range(n):
        tri = (i * 512) % 16384
        tri = tri if tri < 8192 else 16384 - tri  # triangle, period 32 samples
        saw = ((i * 7) % 126) * 100 - 6300         # sawtooth, period 18 samples
        out.append((tri - 4096) * 2 + saw)
    return out


def main():
    adpcm = psx_adpcm.encode(waveform(18 * psx_adpcm.SAMPLES_PER_BLOCK), loop_start=0)
    with open(sys.argv[1], "w") as f:
        f.write(psx_adpcm.asm_text(adpcm, "spu_sample"))


if __name__ == "__main__":
    main()
