#!/usr/bin/env python3
"""Seed corpora for the disc, configuration and mod package fuzz harnesses, made from the disc
test fixture (built by the disc tests into BUILD/tests/disc/disc-fixtures-*), the guest programs
and a few lines of text and archives written here. Nothing comes from outside the project.

    make_seeds.py BUILD OUT [CHDMAN]

writes OUT/{cue,iso,chd,exe,config,edit,inflate,archive,manifest,ranges,preflight}/."""
import glob
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib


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
    mods_seeds(out)
    ranges_seeds(out)
    preflight_seeds(out)


def ranges_seeds(out):
    """Shard manifests: a plain pair, several records and ranges, provenance and comment lines."""
    manifests = {
        "plain": "F 800A0000 1C291CA3\nR 800A0000 24\n",
        "pair": "# kestrovan overlay provenance hosted-v1\nP 00000000DEADBEEF\n"
                "F 800A0000 0\nR 800A0000 100\nR 800A0200 8\nF 800A0040 FFFFFFFF\nR 800A0000 100\n",
        "crlf": "# made by hand\r\nF 000A0010 12345678\r\n\tR 800A0000 40\r\n\r\n",
        "orphan": "R 80010000 4\nF 80098000 1\nR 80098000 1000\n# kestrovan overlay provenance orphan-v1\n",
    }
    for name, text in manifests.items():
        write(os.path.join(out, "ranges", name), text)


def preflight_seeds(out):
    """A shard library built here with the system compiler (whole, cut short, without section
    headers) framed with a manifest and a set-aside record, as the preflight harness reads them."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        src, lib = os.path.join(tmp, "s.c"), os.path.join(tmp, "s.so")
        with open(src, "w") as f:
            f.write("int overlay_abi(void) { return 22; }\nvoid overlay_init(const void* t) { (void)t; }\n"
                    "void overlay_flush_cycles(void) {}\nvoid func_800A0000(void* cpu) { (void)cpu; }\n")
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", lib, src], check=True)
        elf = open(lib, "rb").read()
    shoff = struct.unpack_from("<Q", elf, 0x28)[0]
    no_sections = bytearray(elf[:shoff])
    struct.pack_into("<Q", no_sections, 0x28, 0)  # e_shoff
    struct.pack_into("<HHH", no_sections, 0x3A, 0, 0, 0)  # e_shentsize, e_shnum, e_shstrndx
    man = b"# kestrovan overlay provenance hosted-v1\nF 800A0000 1C291CA3\nR 800A0000 24\n"
    record = b"v1\t000A0000_1C291CA3.so\t2049\t131\t15800\t1700000000000000000\t1700000000000000001\tis empty\n"
    for name, lib_bytes, rest in (("whole", elf, man), ("cut", elf[:len(elf) // 2], man),
                                  ("nosections", bytes(no_sections), record), ("header", elf[:64], record + man)):
        write(os.path.join(out, "preflight", name), struct.pack("<I", len(lib_bytes)) + lib_bytes + rest)


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def mods_seeds(out):
    """Raw DEFLATE streams (two bytes of declared size first), ZIP archives and package folders."""
    warnings.filterwarnings("ignore", "Duplicate name")  # repeated names are wanted here
    text = b"".join(b"mod package %d feature option patch\n" % i for i in range(200))
    streams = {"stored": raw_deflate(text[:300], 0), "fixed": raw_deflate(text, 6, zlib.Z_FIXED),
               "dynamic": raw_deflate(text, 9), "fast": raw_deflate(bytes(range(256)) * 8, 1),
               "runs": raw_deflate(b"a" * 700 + b"b" * 300, 9, zlib.Z_RLE), "empty": raw_deflate(b"", 0)}
    for name, stream in streams.items():
        write(os.path.join(out, "inflate", name), struct.pack("<H", 100) + stream)

    manifest = ("format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                "[[target]]\ngame_id = \"ZANDROVO\"\n[[feature]]\nid = \"wide\"\nname = \"Wide\"\n")
    archives = {}
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("manifest.toml", manifest)
        z.writestr(zipfile.ZipInfo("data/"), "")
        z.writestr("data/a.bin", bytes(range(256)) * 4, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("data/empty.bin", b"")
        z.comment = b"seed"
    archives["package"] = buf.getvalue()
    for name, entry in [("dotdot", "a/../b"), ("backslash", "a\\b"), ("unsafe", "../x"), ("drive", "C:x")]:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr(zipfile.ZipInfo(entry), b"x")
            z.writestr("same", b"1")
            z.writestr("same", b"2")
        archives[name] = buf.getvalue()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        link = zipfile.ZipInfo("link")
        link.external_attr = 0o120777 << 16
        z.writestr(link, "/tmp")
        z.writestr("link/x", b"through")
    archives["link"] = buf.getvalue()
    for name, data in archives.items():
        write(os.path.join(out, "archive", name), data)

    payload = b"overlay payload"
    options = ("[[option]]\nfeature = \"wide\"\nid = \"ratio\"\nlabel = \"Ratio\"\ntype = \"integer\"\nmin = 0\n"
               "max = 300\nstep = 2\ndefault = 4\n[[option]]\nfeature = \"wide\"\nid = \"hud\"\nlabel = \"HUD\"\n"
               "type = \"boolean\"\ndefault = \"true\"\n[[option]]\nfeature = \"wide\"\nid = \"mode\"\nlabel = \"M\"\n"
               "type = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }]\n")
    manifests = {
        "legacy": "format_version = 1\nid = \"old\"\nversion = \"0.1.0-rc.1\"\nname = \"Old\"\n"
                  "[[target]]\ngame_id = \"*\"\n[[patch]]\ntarget = \"disc\"\noffset = 2350\nexpected = \"0000\"\n"
                  "replace = \"ffff\"\n[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"%s\"\noutput_size = 9\n"
                  "output_sha256 = \"%s\"\n---\np.vcdiff\nVCD" % ("a" * 64, "b" * 64),
        "features": manifest.replace("format_version = 5", "format_version = 6") + "default_enabled = true\n" + options +
                    "[[feature]]\nid = \"hud\"\nname = \"HUD\"\nchannel = \"developer\"\n"
                    "[[constraint]]\nfeature = \"hud\"\nkind = \"requires_feature\"\nrequires_feature = \"wide\"\n"
                    "requires_option = \"hud\"\nrequires_value = \"true\"\n"
                    "[[patch]]\nfeature = \"wide\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                    "expected = \"0180083C04200835\"\nreplace_from = { option = \"ratio\", encoding = \"mips_lui_ori_u32\" }\n"
                    "when = { hud = \"true\" }\n[[patch]]\nfeature = \"wide\"\ntarget = \"disc_user\"\noffset = 4096\n"
                    "expected = \"00112233\"\nfields = [{ offset = 0, replace = \"aa\" }, { offset = 2, option = \"ratio\", "
                    "encoding = \"u16le\" }]\nwhen_integer = { option = \"ratio\", op = \"ge\", value = 2 }\n"
                    "[[plugin]]\nfeature = \"wide\"\nid = \"psx.bezel\"\n",
        "overlay": manifest.replace("game_id = \"ZANDROVO\"", "game_id = \"ZANDROVO\"\ndisc_sha256 = \"%s\"" % ("c" * 64)) +
                   options + "[[overlay]]\nfeature = \"wide\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/o.bin\"\n"
                   "sha256 = \"%s\"\nwhen_feature = { package = \"x\", feature = \"y\", enabled = true }\n"
                   "[[resource]]\nfeature = \"wide\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n"
                   "---\ndata/o.bin\n%s" % (hashlib.sha256(payload).hexdigest(), payload.decode()),
        "ordered": manifest.replace("format_version = 5", "format_version = 3") + options.replace("ratio", "low") + options.replace(
            "ratio", "high").replace("\"hud\"", "\"hud2\"").replace("\"mode\"", "\"mode2\"") +
            "[[constraint]]\nfeature = \"wide\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
            "options = [\"low\", \"high\"]\n",
    }
    for name, text in manifests.items():
        write(os.path.join(out, "manifest", name), text)


if __name__ == "__main__":
    main()
