#!/usr/bin/env python3
"""A small BPS patch encoder for the launcher's patch tests, written from the format's public
description independently of the decoder under test.

    bps_encode.py SOURCE TARGET OUT METADATA [SOURCE TARGET OUT METADATA ...]

Greedy: at each target position it prefers reading the source in place, then a copy from
elsewhere in the source, then a copy from the target written so far (which may overlap the
bytes being written), else literal bytes. Prints one line per patch with how many actions of
each kind it used."""
import sys
import zlib

MIN_MATCH = 4


def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def signed(delta):
    return number((abs(delta) << 1) | (1 if delta < 0 else 0))


def longest(hay, hay_limit, target, pos, index):
    """Longest match of target[pos:] starting in hay[:hay_limit], among the starts that share
    its first MIN_MATCH bytes; a match may run past hay_limit only when hay is the target itself
    (reads of bytes just written)."""
    best_at, best_len = -1, 0
    for start in index.get(bytes(target[pos:pos + MIN_MATCH]), ()):
        if start >= hay_limit:
            break
        n = 0
        while pos + n < len(target) and start + n < len(hay) and hay[start + n] == target[pos + n]:
            if hay is not target and start + n >= hay_limit:
                break
            n += 1
        if n > best_len:
            best_at, best_len = start, n
    return best_at, best_len


def prefixes(data):
    index = {}
    for i in range(len(data) - MIN_MATCH + 1):
        index.setdefault(bytes(data[i:i + MIN_MATCH]), []).append(i)
    return index


def encode(source, target, metadata=b""):
    out = bytearray(b"BPS1")
    out += number(len(source)) + number(len(target)) + number(len(metadata)) + metadata
    counts = {"source_read": 0, "target_read": 0, "source_copy": 0, "target_copy": 0}
    source_rel = target_rel = 0
    literal = bytearray()

    def flush_literal():
        if literal:
            out.extend(number(((len(literal) - 1) << 2) | 1))
            out.extend(literal)
            counts["target_read"] += 1
            literal.clear()

    source_index, target_index = prefixes(source), prefixes(target)
    o = 0
    while o < len(target):
        same = 0
        while o + same < len(target) and o + same < len(source) and source[o + same] == target[o + same]:
            same += 1
        if same >= MIN_MATCH:
            flush_literal()
            out += number(((same - 1) << 2) | 0)
            counts["source_read"] += 1
            o += same
            continue
        s_at, s_len = longest(source, len(source), target, o, source_index)
        t_at, t_len = longest(target, o, target, o, target_index)
        if max(s_len, t_len) >= MIN_MATCH:
            flush_literal()
            if s_len >= t_len:
                out += number(((s_len - 1) << 2) | 2) + signed(s_at - source_rel)
                source_rel = s_at + s_len
                counts["source_copy"] += 1
                o += s_len
            else:
                out += number(((t_len - 1) << 2) | 3) + signed(t_at - target_rel)
                target_rel = t_at + t_len
                counts["target_copy"] += 1
                o += t_len
            continue
        literal.append(target[o])
        o += 1
    flush_literal()
    out += (zlib.crc32(source) & 0xFFFFFFFF).to_bytes(4, "little")
    out += (zlib.crc32(target) & 0xFFFFFFFF).to_bytes(4, "little")
    out += (zlib.crc32(out) & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(out), counts


def main():
    args = sys.argv[1:]
    if not args or len(args) % 4:
        sys.exit("usage: bps_encode.py SOURCE TARGET OUT METADATA [...]")
    for i in range(0, len(args), 4):
        source = open(args[i], "rb").read()
        target = open(args[i + 1], "rb").read()
        patch, counts = encode(source, target, args[i + 3].encode())
        open(args[i + 2], "wb").write(patch)
        print(" ".join(f"{k}={v}" for k, v in counts.items()))


if __name__ == "__main__":
    main()
