#!/usr/bin/env python3
"""Fixtures of the mod package bench (bench_mods):

    make_bench_fixtures.py OUT

OUT/install.zip     a package archive of about 64 MiB: manifest.toml, then 96 files of 1 MiB
                    (text, image-like and zero-heavy), half stored, half deflated
OUT/payloads/       a mods root of 200 package versions, each with a 1 MiB overlay payload
OUT/manifests/      a mods root of 200 package versions without payloads
OUT/payload-files   the 200 payload paths, one per line (what sha256sum is given)
OUT/patches500.toml a manifest of 500 guarded patches, 499 of them with a condition
                    (bench_mods manifest OUT/patches500.toml)"""
import hashlib
import os
import random
import sys
import zipfile

out = sys.argv[1]
rng = random.Random(41)


def manifest(pid, version, extra=""):
    return ('format_version = 6\nid = "%s"\nversion = "%s"\nname = "Bench %s"\nauthor = "bench"\n'
            '[[target]]\ngame_id = "ZANDROVO"\ndisc_sha256 = "%s"\n'
            '[[feature]]\nid = "wide"\nname = "Wide"\ndefault_enabled = true\n'
            '[[option]]\nfeature = "wide"\nid = "ratio"\nlabel = "Ratio"\ntype = "integer"\nmin = 0\nmax = 300\ndefault = 16\n'
            '[[patch]]\nfeature = "wide"\ntarget = "main_exe"\naddress = 0x80010000\nexpected = "00000000"\n'
            'replace_from = { option = "ratio", encoding = "u16le" }\n' % (pid, version, pid, "c" * 64)) + extra


def piece(kind, n):
    if kind == 0:
        words = [b"mod", b"package", b"texture", b"widescreen", b"sector", b"the", b"of", b"and"]
        data = bytearray()
        while len(data) < n:
            data += rng.choice(words) + (b"\n" if rng.randrange(10) == 0 else b" ")
        return bytes(data[:n])
    if kind == 1:
        return bytes(((i % 512) // 3 + (i // 512) * 2 + rng.randrange(8)) & 0xFF for i in range(n))
    return bytes(rng.randrange(256) if rng.randrange(64) == 0 else 0 for _ in range(n))


os.makedirs(out, exist_ok=True)
with zipfile.ZipFile(os.path.join(out, "install.zip"), "w") as z:
    z.writestr("manifest.toml", manifest("bench", "1.0.0"))
    blocks = [piece(k, 1 << 20) for k in range(3)]
    for i in range(96):
        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        z.writestr("data/%02d/file%02d.bin" % (i // 8, i), blocks[i % 3][i:] + blocks[(i + 1) % 3][:i], compress_type=method)

paths = []
for i in range(200):
    pid = "pack%03d" % i
    d = os.path.join(out, "payloads", "installed", pid, "1.0.%d" % i)
    os.makedirs(d, exist_ok=True)
    payload = rng.randbytes(1 << 20)
    with open(os.path.join(d, "payload.bin"), "wb") as f:
        f.write(payload)
    paths.append(os.path.join(d, "payload.bin"))
    overlay = ('[[overlay]]\nfeature = "wide"\ntarget = "disc_user"\noffset = %d\nfile = "payload.bin"\nsha256 = "%s"\n'
               % (i * 4096, hashlib.sha256(payload).hexdigest()))
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write(manifest(pid, "1.0.%d" % i, overlay))
    d = os.path.join(out, "manifests", "installed", pid, "1.0.%d" % i)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write(manifest(pid, "1.0.%d" % i))
with open(os.path.join(out, "payload-files"), "w") as f:
    f.write("\n".join(paths) + "\n")

flag = '[[option]]\nfeature = "wide"\nid = "flag"\nlabel = "Flag"\ntype = "boolean"\n'
patches = "".join('[[patch]]\nfeature = "wide"\ntarget = "main_exe"\naddress = 0x%08X\nexpected = "0000 0000"\n'
                  'replace_from = { option = "ratio", encoding = "u16le", offset = 2 }\nwhen = { flag = "true" }\n'
                  % (0x80010004 + 4 * i) for i in range(499))
with open(os.path.join(out, "patches500.toml"), "w") as f:
    f.write(manifest("patches", "1.0.0", flag + patches))
