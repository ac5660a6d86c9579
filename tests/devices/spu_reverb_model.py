#!/usr/bin/env python3
"""Reference model of the SPU output path for CD input: CD volume, capture buffers, reverb at half
rate in the work area, main volume. Independent of the C++ SPU; the test compares the two.

    spu_reverb_model.py INPUT FRAMES SPUCNT MAIN_L MAIN_R CD_L CD_R VLOUT VROUT MBASE R0 .. R31

INPUT holds the CD frames (signed 16-bit little-endian, left then right). Numbers may be hex.
Prints one "left right" line per output frame.
"""
import struct
import sys

RAM = 0x80000
REGS = ("dAPF1 dAPF2 vIIR vCOMB1 vCOMB2 vCOMB3 vCOMB4 vWALL vAPF1 vAPF2 mLSAME mRSAME mLCOMB1 mRCOMB1 "
        "mLCOMB2 mRCOMB2 dLSAME dRSAME mLDIFF mRDIFF mLCOMB3 mRCOMB3 mLCOMB4 mRCOMB4 dLDIFF dRDIFF "
        "mLAPF1 mRAPF1 mLAPF2 mRAPF2 vLIN vRIN").split()


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def sat(v):
    return max(-0x8000, min(0x7FFF, v))


def mul(a, b):
    return (a * b) >> 15


class Reverb:
    def __init__(self, regs, mbase, vlout, vrout, ram):
        self.r = dict(zip(REGS, regs))
        self.base = mbase * 8
        self.size = RAM - self.base
        self.cur = self.base
        self.vlout, self.vrout = s16(vlout), s16(vrout)
        self.ram = ram
        self.v = {n: s16(self.r[n]) for n in REGS if n[0] == "v"}

    def addr(self, name, k):
        rel = self.r[name] * 8 + (self.cur - self.base) + k
        return (self.base + rel % self.size) & ~1

    def get(self, name, k=0):
        a = self.addr(name, k)
        return s16(self.ram[a] | self.ram[a + 1] << 8)

    def put(self, name, v, write):
        if not write:
            return
        a = self.addr(name, 0)
        v = sat(v) & 0xFFFF
        self.ram[a], self.ram[a + 1] = v & 0xFF, v >> 8

    def step(self, lin, rin, write):
        v = self.v
        iir, wall = v["vIIR"], v["vWALL"]
        for dst, src, vin, x in (("mLSAME", "dLSAME", v["vLIN"], lin), ("mRSAME", "dRSAME", v["vRIN"], rin),
                                 ("mLDIFF", "dRDIFF", v["vLIN"], lin), ("mRDIFF", "dLDIFF", v["vRIN"], rin)):
            prev = self.get(dst, -2)
            reflected = mul(wall, self.get(src)) + mul(vin, x) - prev
            self.put(dst, prev + mul(iir, reflected), write)
        combs = ("vCOMB1", "vCOMB2", "vCOMB3", "vCOMB4")
        lout = sum(mul(v[c], self.get(m)) for c, m in zip(combs, ("mLCOMB1", "mLCOMB2", "mLCOMB3", "mLCOMB4")))
        rout = sum(mul(v[c], self.get(m)) for c, m in zip(combs, ("mRCOMB1", "mRCOMB2", "mRCOMB3", "mRCOMB4")))
        for vol, delay, ml, mr in ((v["vAPF1"], self.r["dAPF1"], "mLAPF1", "mRAPF1"),
                                   (v["vAPF2"], self.r["dAPF2"], "mLAPF2", "mRAPF2")):
            outs = []
            for m, x in ((ml, lout), (mr, rout)):
                x = x - mul(vol, self.get(m, -delay * 8))
                self.put(m, x, write)
                outs.append(mul(vol, sat(x)) + self.get(m, -delay * 8))
            lout, rout = outs
        nxt = (self.cur + 2) & 0x7FFFE
        self.cur = self.base if nxt < self.base else nxt
        return mul(self.vlout, sat(lout)), mul(self.vrout, sat(rout))


def main(argv):
    path, frames = argv[0], int(argv[1], 0)
    cnt, main_l, main_r, cd_l, cd_r, vlout, vrout, mbase = (int(a, 0) for a in argv[2:10])
    regs = [int(a, 0) for a in argv[10:42]]
    data = open(path, "rb").read()
    cd = list(struct.iter_unpack("<hh", data))
    ram = bytearray(RAM)
    rev = Reverb(regs, mbase, vlout, vrout, ram)
    # Fixed main volumes only: the register doubled, as a signed 16-bit number.
    mvol = (s16(main_l << 1), s16(main_r << 1))
    cdvol = (s16(cd_l), s16(cd_r))
    held = (0, 0)
    rout = (0, 0)
    phase = 0
    cap = 0
    lines = []
    for f in range(frames):
        sample = cd[f] if f < len(cd) else (0, 0)
        dry = [0, 0]
        rin = [0, 0]
        if cnt & 1:
            for i in range(2):
                dry[i] = (sample[i] * cdvol[i]) >> 15
                if cnt & 4:
                    rin[i] = dry[i]
        for off, val in ((0, sample[0]), (0x400, sample[1]), (0x800, 0), (0xC00, 0)):
            a = off + cap
            ram[a], ram[a + 1] = val & 0xFF, (val >> 8) & 0xFF
        cap = (cap + 2) & 0x3FF
        if phase == 0:
            held = (rin[0], rin[1])
            out_rev = rout
        else:
            fresh = rev.step(sat((held[0] + rin[0]) >> 1), sat((held[1] + rin[1]) >> 1), bool(cnt & 0x80))
            out_rev = ((rout[0] + fresh[0]) >> 1, (rout[1] + fresh[1]) >> 1)
            rout = fresh
        phase ^= 1
        out = [min(0x7FFF, (sat(dry[i] + out_rev[i]) * mvol[i]) >> 15) for i in range(2)]
        lines.append("%d %d" % (out[0], out[1]))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
