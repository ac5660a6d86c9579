"""tools/mkdisc.py: refusals, the placement of raw sectors, the cue sheet, and the encoders'
fast paths the demo's build uses."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

TOOLS = os.environ["KESTROVAN_TOOLS"]
TMP = os.environ.get("KESTROVAN_DEMO_TMP", "/tmp/kestrovan_demo_tmp")
ISOINFO = os.environ.get("KV_ISOINFO") or "isoinfo"
sys.path.insert(0, TOOLS)
import mkdisc  # noqa: E402
import psx_adpcm  # noqa: E402
import psx_mdec  # noqa: E402
import xa_adpcm  # noqa: E402


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def reference_ecc(sector):
    """P and Q parity the slow way, one column at a time (header counted as zeros)."""
    area = bytearray(sector[12:2076])
    area[0:4] = bytes(4)
    area += bytes(276)

    def block(major_count, minor_count, major_mult, minor_inc, dest):
        size = major_count * minor_count
        for major in range(major_count):
            index = (major >> 1) * major_mult + (major & 1)
            a = b = 0
            for _ in range(minor_count):
                t = area[index]
                index += minor_inc
                if index >= size:
                    index -= size
                a ^= t
                b ^= t
                a = mkdisc.ECC_F[a]
            a = mkdisc.ECC_B[mkdisc.ECC_F[a] ^ b]
            area[dest + major] = a
            area[dest + major + major_count] = a ^ b

    block(86, 24, 2, 86, 2064)
    block(52, 43, 86, 88, 2064 + 172)
    return bytes(area[2064:])


def run(*args):
    p = subprocess.run([sys.executable, os.path.join(TOOLS, "mkdisc.py")] + list(args), capture_output=True, text=True)
    return p.returncode, p.stderr


class MkdiscTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(TMP, self.id().split(".")[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.a = write(os.path.join(self.dir, "a.bin"), bytes(range(256)) * 20)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_refusals_name_the_problem(self):
        bad_raw = write(self.path("bad.raw"), bytes(2352 * 2 + 1))
        cases = [
            (["--file", "a-b.bin=" + self.a], "is not an ISO 9660 name"),
            (["--file", "A.BIN=" + self.a, "--file", "a.bin=" + self.a], "given twice"),
            (["--file", "TWO.DOTS.BIN=" + self.a], "is not an ISO 9660 name"),
            (["--raw", "X.STR=" + bad_raw], "not a whole number of 2352-byte sectors"),
            (["--file", "MISSING.BIN=" + self.path("missing")], "No such file"),
            (["--file", "NOEQUALS"], "expected DISC/PATH=HOST"),
        ]
        for args, message in cases:
            status, err = run(self.path("x.cue"), *args)
            self.assertNotEqual(status, 0, args)
            self.assertIn(message, err, args)
            self.assertFalse(os.path.exists(self.path("x.bin")), args)

    def test_raw_sectors_move_to_their_place_and_are_sealed_again(self):
        audio = xa_adpcm.XaEncoder(False).encode_sector([1000] * 4032)
        xa = xa_adpcm.raw_sector(0, 1, 1, 0x64, 0x04, audio)
        data = bytearray(xa)
        data[16:24] = bytes([1, 1, 0x48, 0]) * 2  # a Form 1 data sector with a wrong EDC and no ECC
        write(self.path("s.str"), xa + bytes(data))
        status, err = run(self.path("d.cue"), "--file", "SYSTEM.CNF=" + self.a, "--raw", "MOVIE/S.STR=" + self.path("s.str"),
                          "--iso", self.path("d.iso"))
        self.assertEqual(status, 0, err)
        with open(self.path("d.bin"), "rb") as f:
            image = f.read()
        iso_size = os.path.getsize(self.path("d.iso"))
        self.assertEqual(iso_size * 2352 // 2048, len(image))
        listing = subprocess.run([ISOINFO, "-l", "-i", self.path("d.iso")], capture_output=True, text=True).stdout
        self.assertIn("S.STR;1", listing)
        lba = int(listing.split("S.STR;1")[0].rsplit("[", 1)[1].split()[0])
        first, second = image[lba * 2352:(lba + 1) * 2352], image[(lba + 1) * 2352:(lba + 2) * 2352]
        self.assertEqual(first[12:15], mkdisc.msf(lba))
        self.assertEqual(second[12:15], mkdisc.msf(lba + 1))
        self.assertEqual(first[16:2348], xa[16:2348])  # the XA payload is untouched
        self.assertEqual(struct.unpack("<I", first[2348:2352])[0], xa_adpcm.edc(first[16:2348]))
        self.assertEqual(second[16:24], bytes([1, 1, 0x48, 0]) * 2)
        self.assertEqual(struct.unpack("<I", second[2072:2076])[0], xa_adpcm.edc(second[16:2072]))
        self.assertEqual(second[2076:], reference_ecc(second))

    def test_cue_sheet_places_the_audio_track_after_its_pregap(self):
        pcm = write(self.path("t.raw"), bytes(2352 * 3 + 100))
        status, err = run(self.path("c.cue"), "--file", "SYSTEM.CNF=" + self.a, "--audio", pcm)
        self.assertEqual(status, 0, err)
        with open(self.path("c.cue")) as f:
            cue = f.read()
        data_sectors = 20 + 1 + 3  # descriptors, path tables, root, then the file
        self.assertIn('FILE "c.bin" BINARY', cue)
        self.assertIn("TRACK 02 AUDIO\n    INDEX 00 00:00:%02d\n    INDEX 01 00:02:%02d" % (data_sectors, data_sectors),
                      cue.replace("\r\n", "\n"))
        self.assertEqual(os.path.getsize(self.path("c.bin")), (data_sectors + 150 + 4) * 2352)


class EncoderFastPathTest(unittest.TestCase):
    def test_near_search_keeps_the_error_close_to_the_full_search(self):
        import math
        pcm = [int(12000 * math.sin(i * 0.05) + 3000 * math.sin(i * 0.9)) for i in range(28 * 24)]
        errors = {}
        for search in ("full", "near"):
            decoded = psx_adpcm.decode(psx_adpcm.encode(pcm, search=search))
            errors[search] = sum((a - b) ** 2 for a, b in zip(pcm, decoded))
        self.assertLessEqual(errors["near"], errors["full"] * 1.05)

    def test_macroblock_memo_gives_the_same_halves(self):
        rgb = psx_mdec.test_image(32, 32)
        q = psx_mdec.quant_table()
        memo = {}
        for _ in range(2):
            for mx in (0, 16):
                for my in (0, 16):
                    self.assertEqual(psx_mdec.encode_macroblock(rgb, 32, mx, my, q, q, 3, memo),
                                     psx_mdec.encode_macroblock(rgb, 32, mx, my, q, q, 3))
        self.assertEqual(len(memo), 4)


if __name__ == "__main__":
    unittest.main()
