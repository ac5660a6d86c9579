#!/usr/bin/env python3
"""Seed corpora for the disc and configuration fuzz harnesses, made from the disc test fixture
(built by the disc tests into BUILD/tests/disc/disc-fixtures-*), the guest programs and a few
lines of text written here. Nothing comes from outside the project.

    make_seeds.py BUILD OUT [CHDMAN]

writes OUT/{cue,iso,chd,exe,config,edit}/."""
import glob
import os
import shutil
import subprocess
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    build, out = sys.argv[1], sys.argv[2]
    chdman = sys.argv[3] if len(sys.argv) > 3 else shutil.which("chdman")
    fixtures = sorted(glob.glob(os.path.join(build, "tests", "disc", "disc-fixtures-v*")))
    if not fixtures:
        sys.exit("run the disc tests first: no disc fixture under " + build)
    fx = fixtures[-1]
    shutil.rmtree(out, ignore_errors=True)

    # Cue sheets: the fixture's and the forms dumps use.
    cues = {
        "single": open(os.path.join(fx, "game.cue")).read(),
        "two-files": open(os.path.join(fx, "Game.cue")).read(),
        "forms": "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n    index 01 00:00:00\r\n"
                 "REM PROFILE\nCDTEXTFILE \"x.cdt\"\nFILE a.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
                 "INDEX 00 00:00:00\nINDEX 01 00:02:00\nFILE \"sub\\\\E.BIN\" WAVE\nTRACK 03 MODE1/2048\nINDEX 01 99:59:74\n",
    }
    for name, text in cues.items():
        write(os.path.join(out, "cue", name), text)

    # ISO 9660: the sectors from the volume descriptor on, as the harness places its input there.
    iso = open(os.path.join(fx, "game.iso"), "rb").read()
    write(os.path.join(out, "iso", "game"), iso[16 * 2048:64 * 2048])

    # CHD: small images of every track type, made from the first sectors of the fixture.
    tmp = os.path.join(out, "tmp")
    os.makedirs(tmp)
    raw = open(os.path.join(fx, "game.bin"), "rb").read()[:24 * 2352]
    cooked = b"".join(raw[i + 16:i + 2352] for i in range(0, len(raw), 2352))
    audio = open(os.path.join(fx, "Game (Track 2).bin"), "rb").read()[150 * 2352:]
    write(os.path.join(tmp, "raw.bin"), raw)
    write(os.path.join(tmp, "iso.bin"), iso[:24 * 2048])
    write(os.path.join(tmp, "m2.bin"), cooked)
    write(os.path.join(tmp, "audio.bin"), b"\0" * (2352 * 8) + audio[:8 * 2352])
    sheets = {
        "mode2raw": ("raw.bin", "MODE2/2352", ""),
        "mode1": ("iso.bin", "MODE1/2048", ""),
        "mode2": ("m2.bin", "MODE2/2336", ""),
        "two-tracks": ("raw.bin", "MODE2/2352",
                       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:08\n"),
    }
    if chdman:
        for name, (data, mode, extra) in sheets.items():
            cue = os.path.join(tmp, name + ".cue")
            write(cue, "FILE \"%s\" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n%s" % (data, mode, extra))
            for codec in ("cdlz", "cdzl", "cdzs", "cdfl", "none"):
                chd = os.path.join(out, "chd", "%s-%s.chd" % (name, codec))
                os.makedirs(os.path.dirname(chd), exist_ok=True)
                subprocess.run([chdman, "createcd", "-f", "-c", codec, "-i", cue, "-o", chd], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(tmp)

    # PS-X EXE: the guest programs.
    os.makedirs(os.path.join(out, "exe"))
    for exe in glob.glob(os.path.join(build, "guest-out", "*.exe")):
        if os.path.getsize(exe) <= 64 * 1024:
            shutil.copy(exe, os.path.join(out, "exe", os.path.basename(exe)))

    # Configuration files and controller edits (first byte: key and value for the edit harness).
    game = ("[game]\nname = \"Demo\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
            "entry_pc = \"0x80010100\"\nstack_base = \"0x801FFF00\"\ndiscs = [\"a.cue\"]\n"
            "[recompiler]\nseeds = \"s.txt\"\nhot_funcs = [\"0x80010000\", \"80010010\"]\n"
            "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
            "[netplay]\nrequire_cue = true\nlocal_viewport = \"vertical_split\"\n"
            "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, 2, 3]\n"
            "[widescreen]\noffer = true\n[widescreen.cull]\ncull_bias = [\"0x80010020\"]\n"
            "[controller]\np1_mode = \"digital\"\nmultitap_analog = false # old\n"
            "help = '''\n[controller]\n'''\n")
    settings = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config",
                                 "settings_full.golden.toml")).read()
    options = "[[option]]\nname = \"speed\"\naddr = \"0x800F1234\"\nsize = 1\nmin = 0\nmax = 3\n"
    profile = ("[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n"
               "[recompiler]\nseeds = \"s\"\n[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\n"
               "table_rom_addr = \"0xBFC10000\"\ntable_count = 3\n")
    for name, text in {"game": game, "settings": settings, "options": options, "profile": profile}.items():
        write(os.path.join(out, "config", name), text)
        write(os.path.join(out, "edit", name), b"\x04" + text.encode())
    write(os.path.join(out, "edit", "empty"), b"\x00")
    write(os.path.join(out, "edit", "crlf"), b"\x05[game]\r\nname = \"x\"\r\n[controller]\r\nanalog=false\r\n")


if __name__ == "__main__":
    main()
