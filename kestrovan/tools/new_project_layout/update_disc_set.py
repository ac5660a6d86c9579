#!/usr/bin/env python3
"""Records a multi-disc set in a game configuration (standard library only).

    update_disc_set.py --game-toml GAME.TOML DISC1 DISC2 ...

Writes `discs = [...]` into the [game] section, boot disc first, replacing an existing `discs`
array there (also one spread over several lines); the rest of the file stays as it is. The file
is replaced whole, so a killed run never leaves half of it. Exit status: 0 written, 1 failure,
2 bad command line.
"""
import argparse
import json
import os
import sys
import tempfile


def toml_string(text):
    # A TOML basic string: JSON's escapes are a subset TOML reads the same way.
    return json.dumps(text, ensure_ascii=False)


def strip_comment(line):
    out, quoted, escaped = [], False, False
    for c in line:
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == "#":
            break
        out.append(c)
    return "".join(out)


def with_disc_set(text, discs):
    lines = text.splitlines(keepends=True)
    entry = "discs = [%s]\n" % ", ".join(toml_string(d) for d in discs)
    out, section, game_at, replaced, skipping = [], None, None, False, False
    for line in lines:
        body = strip_comment(line).strip()
        if skipping:
            if "]" in body:
                skipping = False
            continue
        if body.startswith("["):
            section = body
            out.append(line)
            if body == "[game]":
                game_at = len(out)
            continue
        if section == "[game]" and body.split("=", 1)[0].strip() == "discs" and "=" in body:
            if not replaced:
                out.append(entry)
                replaced = True
            skipping = "]" not in body.split("=", 1)[1]
            continue
        out.append(line)
    if not replaced:
        if game_at is None:
            if out and not out[-1].endswith("\n"):
                out.append("\n")
            out += ["[game]\n"]
            game_at = len(out)
        out.insert(game_at, entry)
    return "".join(out)


def replace_file(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".game.toml.", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if os.path.exists(path):
            os.chmod(temp, os.stat(path).st_mode & 0o7777)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def main(argv=None):
    ap = argparse.ArgumentParser(description="record a multi-disc set in game.toml")
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("discs", nargs="+")
    args = ap.parse_args(argv)
    if any(not d for d in args.discs):
        print("update_disc_set: empty disc path", file=sys.stderr)
        return 1
    try:
        with open(args.game_toml, "r", encoding="utf-8") as f:
            text = f.read()
        replace_file(args.game_toml, with_disc_set(text, args.discs))
    except OSError as e:
        print("update_disc_set: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
