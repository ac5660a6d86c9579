#!/usr/bin/env python3
"""Writes a PlayStation disc image: an ISO 9660 file system as raw MODE2/2352 sectors with
EDC and ECC, optionally followed by a CD-DA track, and the cue sheet that describes it
(standard library only).

    mkdisc.py OUT.cue [--volume ID] [--file DISC/PATH=HOST] ... [--raw DISC/PATH=HOST] ...
                      [--audio PCM.raw] [--iso OUT.iso]

--file    an ordinary file: Mode 2 Form 1 sectors, 2048 bytes each.
--raw     a file of whole 2352-byte sectors (an XA stream, a movie with interleaved sound):
          each is placed as it is, with its address, EDC and (for Form 1) ECC written anew.
--audio   44,100 Hz 16-bit stereo PCM for track 2, after a two-second pregap.
--iso     also write the 2048-byte user data of track 1 (for tools that read plain ISOs).
--wrap    take the file system from a 2048-byte ISO image made elsewhere (genisoimage) instead
          of building one: each of its sectors becomes a Mode 2 Form 1 sector (no --file/--raw).

Files are placed in the order given; directories come first. The bin file is written beside
the cue sheet with the same stem.
"""
import argparse
import operator
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xa_adpcm import SYNC, edc  # noqa: E402

SECTOR = 2352
USER = 2048
PREGAP = 150
SUB_DATA = 0x08
SUB_EOR = 0x01
SUB_EOF = 0x80
SUB_FORM2 = 0x20
DATE = bytes([126, 1, 1, 0, 0, 0, 0])  # 2026-01-01 00:00:00 GMT: images are reproducible
VOLUME_DATE = b"2026010100000000\0"


class DiscError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Error correction: the P and Q Reed-Solomon parities of a Form 1 sector, all columns at once.
# ---------------------------------------------------------------------------------------------

def _gf_tables():
    f = bytearray(256)
    b = bytearray(256)
    for i in range(256):
        j = (i << 1) ^ (0x11D if i & 0x80 else 0)
        f[i] = j
        b[i ^ j] = i
    return bytes(f), bytes(b)


ECC_F, ECC_B = _gf_tables()


def _parity(rows, width):
    """One parity code over `rows` (byte strings of `width` columns); returns its 2 x width bytes."""
    a = 0
    b = 0
    for r in rows:
        v = int.from_bytes(r, "little")
        a = int.from_bytes((a ^ v).to_bytes(width, "little").translate(ECC_F), "little")
        b ^= v
    a = int.from_bytes(a.to_bytes(width, "little").translate(ECC_F), "little")
    a = int.from_bytes((a ^ b).to_bytes(width, "little").translate(ECC_B), "little")
    return a.to_bytes(width, "little") + (a ^ b).to_bytes(width, "little")


# Q runs along diagonals of the 2236 bytes that P covers plus P itself: column `major` takes
# byte ((major >> 1) * 86 + (major & 1) + minor * 88) mod 2236 for minor = 0..42.
_Q_ROWS = [operator.itemgetter(*[((m >> 1) * 86 + (m & 1) + n * 88) % 2236 for m in range(52)]) for n in range(43)]


def ecc(sector):
    """Fills bytes 2076..2351 of a Form 1 sector; the header counts as zeros (Mode 2)."""
    area = bytearray(sector[12:2076])
    area[0:4] = bytes(4)
    p = _parity([bytes(area[86 * n:86 * n + 86]) for n in range(24)], 86)
    area += p
    q = _parity([bytes(g(area)) for g in _Q_ROWS], 52)
    sector[2076:2248] = p
    sector[2248:2352] = q


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(lba):
    a = lba + PREGAP
    return bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75)])


def form1(lba, user, submode):
    s = bytearray(SECTOR)
    s[0:12] = SYNC
    s[12:15] = msf(lba)
    s[15] = 2
    s[16:24] = bytes([0, 0, submode, 0]) * 2
    s[24:24 + len(user)] = user
    s[2072:2076] = struct.pack("<I", edc(s[16:2072]))
    ecc(s)
    return bytes(s)


def reseal(lba, raw):
    """A sector made elsewhere, moved to lba: new address, EDC and parity for its form."""
    s = bytearray(raw)
    if len(s) != SECTOR or s[0:12] != SYNC or s[15] != 2:
        raise DiscError("a raw sector must be a 2352-byte Mode 2 sector")
    s[12:15] = msf(lba)
    if s[18] & SUB_FORM2:
        s[2348:2352] = struct.pack("<I", edc(s[16:2348]))
    else:
        s[2072:2076] = struct.pack("<I", edc(s[16:2072]))
        ecc(s)
    return bytes(s)


# ---------------------------------------------------------------------------------------------
# ISO 9660
# ---------------------------------------------------------------------------------------------

def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def dir_record(name, lba, size, is_dir):
    ident = name.encode("ascii")
    length = 33 + len(ident)
    length += length & 1
    rec = struct.pack("<BB", length, 0) + both32(lba) + both32(size) + DATE
    rec += bytes([2 if is_dir else 0, 0, 0]) + both16(1) + bytes([len(ident)]) + ident
    return rec + bytes(length - len(rec))


def padded(text, n):
    return text.encode("ascii").ljust(n, b" ")


class Node:
    def __init__(self, name, parent=None):
        self.name = name
        self.parent = parent
        self.dirs = {}
        self.files = []  # (name, entry)
        self.lba = 0
        self.number = 0


D_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.")


def check_name(part, path):
    if not part or not set(part) <= D_CHARS or part.count(".") > 1 or len(part) > 31:
        raise DiscError("%s: %r is not an ISO 9660 name (A-Z, 0-9, _ and one dot)" % (path, part))


class Entry:
    def __init__(self, path, host, raw):
        self.path = path
        self.host = host
        self.raw = raw
        with open(host, "rb") as f:
            self.data = f.read()
        if raw:
            if len(self.data) % SECTOR:
                raise DiscError("%s: not a whole number of 2352-byte sectors" % host)
            self.sectors = len(self.data) // SECTOR
            self.size = self.sectors * USER
        else:
            self.sectors = max(1, (len(self.data) + USER - 1) // USER)
            self.size = len(self.data)
        self.lba = 0


def build_tree(entries):
    root = Node("")
    for e in entries:
        parts = e.path.upper().split("/")
        node = root
        for d in parts[:-1]:
            check_name(d, e.path)
            node = node.dirs.setdefault(d, Node(d, node))
        check_name(parts[-1], e.path)
        if any(n == parts[-1] for n, _ in node.files) or parts[-1] in node.dirs:
            raise DiscError("%s: given twice" % e.path)
        node.files.append((parts[-1], e))
    return root


def directories(root):
    """Breadth first, each level sorted: the path table's order."""
    out = [root]
    i = 0
    while i < len(out):
        out += [out[i].dirs[k] for k in sorted(out[i].dirs)]
        i += 1
    for n, d in enumerate(out, 1):
        d.number = n
    return out


def directory_sector(node):
    parent = node.parent or node
    recs = [dir_record("\0", node.lba, USER, True), dir_record("\1", parent.lba, USER, True)]
    items = [(k, node.dirs[k], None) for k in node.dirs] + [(n + ";1", None, e) for n, e in node.files]
    for name, sub, e in sorted(items, key=lambda t: t[0].split(";")[0]):
        if sub is not None:
            recs.append(dir_record(name, sub.lba, USER, True))
        else:
            recs.append(dir_record(name, e.lba, e.size, False))
    data = b"".join(recs)
    if len(data) > USER:
        raise DiscError("directory /%s holds too many entries for one sector" % node.name)
    return data


def path_table(dirs, big):
    fmt16, fmt32 = (">H", ">I") if big else ("<H", "<I")
    out = b""
    for d in dirs:
        ident = d.name.encode("ascii") or b"\0"
        out += bytes([len(ident), 0]) + struct.pack(fmt32, d.lba) + struct.pack(fmt16, (d.parent or d).number)
        out += ident + bytes(len(ident) & 1)
    return out


def volume_descriptor(volume, total, dirs, ptable_size):
    root = dirs[0]
    pvd = bytearray(USER)
    pvd[0:8] = b"\x01CD001\x01"
    pvd[8:40] = padded("PLAYSTATION", 32)
    pvd[40:72] = padded(volume, 32)
    pvd[80:88] = both32(total)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(USER)
    pvd[132:140] = both32(ptable_size)
    pvd[140:144] = struct.pack("<I", 18)
    pvd[148:152] = struct.pack(">I", 19)
    pvd[156:190] = dir_record("\0", root.lba, USER, True)
    pvd[190:318] = padded(volume, 128)
    pvd[318:446] = padded("KESTROVAN", 128)
    pvd[446:574] = padded("KESTROVAN MKDISC", 128)
    pvd[574:702] = padded("PLAYSTATION", 128)
    pvd[702:813] = b" " * 111
    for at in (813, 830):
        pvd[at:at + 17] = VOLUME_DATE
    for at in (847, 864):
        pvd[at:at + 17] = b"0000000000000000\0"
    pvd[881] = 1
    return bytes(pvd)


def write_disc(cue_path, volume, entries, audio=None, iso_path=None):
    root = build_tree(entries)
    dirs = directories(root)
    lba = 20
    for d in dirs:
        d.lba = lba
        lba += 1
    for e in entries:
        e.lba = lba
        lba += e.sectors
    total = lba
    ptable = path_table(dirs, False)
    if len(ptable) > USER:
        raise DiscError("too many directories")

    sectors = [None] * total
    for i in range(16):
        sectors[i] = (bytes(USER), 0x00)
    sectors[16] = (volume_descriptor(volume, total, dirs, len(ptable)), SUB_DATA | SUB_EOR)
    sectors[17] = (b"\xffCD001\x01".ljust(USER, b"\0"), SUB_DATA | SUB_EOR | SUB_EOF)
    sectors[18] = (ptable, SUB_DATA | SUB_EOR | SUB_EOF)
    sectors[19] = (path_table(dirs, True), SUB_DATA | SUB_EOR | SUB_EOF)
    for d in dirs:
        sectors[d.lba] = (directory_sector(d), SUB_DATA | SUB_EOR | SUB_EOF)

    base = os.path.splitext(cue_path)[0]
    bin_path = base + ".bin"
    tmp = bin_path + ".tmp"
    iso = bytearray() if iso_path else None
    with open(tmp, "wb") as out:
        for n in range(20 + len(dirs)):
            user, sub = sectors[n]
            out.write(form1(n, user, sub))
            if iso is not None:
                iso += user.ljust(USER, b"\0")
        for e in entries:
            for k in range(e.sectors):
                if e.raw:
                    s = reseal(e.lba + k, e.data[k * SECTOR:(k + 1) * SECTOR])
                    user = s[24:24 + USER]
                else:
                    user = e.data[k * USER:(k + 1) * USER]
                    last = k == e.sectors - 1
                    s = form1(e.lba + k, user, SUB_DATA | (SUB_EOR | SUB_EOF if last else 0))
                out.write(s)
                if iso is not None:
                    iso += user.ljust(USER, b"\0")
        track2 = None
        if audio is not None:
            with open(audio, "rb") as f:
                pcm = f.read()
            out.write(bytes(PREGAP * SECTOR))
            out.write(pcm + bytes(-len(pcm) % SECTOR))
            track2 = total
    os.replace(tmp, bin_path)

    def stamp(lba):
        return "%02d:%02d:%02d" % (lba // 4500, lba // 75 % 60, lba % 75)

    cue = 'FILE "%s" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n' % os.path.basename(bin_path)
    if track2 is not None:
        cue += "  TRACK 02 AUDIO\r\n    INDEX 00 %s\r\n    INDEX 01 %s\r\n" % (stamp(track2), stamp(track2 + PREGAP))
    with open(cue_path, "w", newline="") as f:
        f.write(cue)
    if iso is not None:
        with open(iso_path, "wb") as f:
            f.write(iso)
    return total


def wrap_iso(cue_path, iso_path):
    """A one-track raw disc of an ISO image, sector for sector; the last sector ends the file."""
    with open(iso_path, "rb") as f:
        data = f.read()
    if not data or len(data) % USER:
        raise DiscError("an ISO image holds whole 2048-byte sectors")
    total = len(data) // USER
    base = os.path.splitext(cue_path)[0]
    bin_path = base + ".bin"
    tmp = bin_path + ".tmp"
    with open(tmp, "wb") as out:
        for n in range(total):
            sub = SUB_DATA | (SUB_EOR | SUB_EOF if n == total - 1 else 0)
            out.write(form1(n, data[n * USER:(n + 1) * USER], sub))
    os.replace(tmp, bin_path)
    with open(cue_path, "w", newline="") as f:
        f.write('FILE "%s" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n' % os.path.basename(bin_path))
    return total


def pair(text):
    if "=" not in text:
        raise argparse.ArgumentTypeError("expected DISC/PATH=HOST, got %r" % text)
    return tuple(text.split("=", 1))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("cue")
    ap.add_argument("--volume", default="KESTROVAN")
    ap.add_argument("--file", type=pair, action="append", default=[])
    ap.add_argument("--raw", type=pair, action="append", default=[])
    ap.add_argument("--audio")
    ap.add_argument("--iso")
    ap.add_argument("--wrap")
    a = ap.parse_args(argv)
    if a.wrap:
        try:
            wrap_iso(a.cue, a.wrap)
        except (OSError, DiscError) as e:
            print("mkdisc: %s" % e, file=sys.stderr)
            return 1
        return 0
    order = []
    # Keep the command line's order across both kinds.
    it_file, it_raw = iter(a.file), iter(a.raw)
    for arg in argv:
        if arg == "--file" or arg.startswith("--file="):
            order.append(("file", next(it_file)))
        elif arg == "--raw" or arg.startswith("--raw="):
            order.append(("raw", next(it_raw)))
    try:
        entries = [Entry(p, h, kind == "raw") for kind, (p, h) in order]
        write_disc(a.cue, a.volume, entries, a.audio, a.iso)
    except (OSError, DiscError) as e:
        print("mkdisc: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
