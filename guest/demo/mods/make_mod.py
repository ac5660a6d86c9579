#!/usr/bin/env python3
"""Packs the demo mod: the archive (ZIP with manifest.toml at its root) and the bundled copy.

    make_mod.py MANIFEST ARCHIVE BUNDLED_ROOT

BUNDLED_ROOT is <mods root>/bundled; the manifest goes to BUNDLED_ROOT/<id>/<version>/.
"""
import os
import re
import sys
import zipfile


def field(text, key):
    m = re.search(r'^%s\s*=\s*"([^"]+)"' % key, text, re.M)
    if not m:
        raise SystemExit("make_mod: %s has no %s" % (sys.argv[1], key))
    return m.group(1)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    manifest, archive, bundled = argv
    with open(manifest, "rb") as f:
        data = f.read()
    text = data.decode("utf-8")
    folder = os.path.join(bundled, field(text, "id"), field(text, "version"))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.toml"), "wb") as f:
        f.write(data)
    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("manifest.toml", date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    os.replace(tmp, archive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
