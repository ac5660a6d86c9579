#!/usr/bin/env python3
"""Resident memory of the runtime over a long session of game time.

Plays the demo round after round (guest program demo_loop on a disc with the demo's files),
headless and unpaced, and samples the process at every FPS report of the runtime: resident
memory (VmRSS), how much of it lies in the executable's static arrays (the diagnostic rings and
tables; resident pages read from /proc/PID/pagemap), in the malloc heap, in other anonymous
mappings (large allocations, the rings the runtime maps on first use, thread stacks) and in
files. Prints one row per minute of game time and, at the end, each large static array's
resident size over the run and the last minute it grew: rings level off once they have
wrapped, growth of anything else keeps rising.

    scripts/memory_curve.py [--build build] [--rounds 32] [--csv out.csv] [--wall-limit SECONDS]

With --wall-limit the run stops at that wall time and reports what it sampled (a shorter curve on a
busy machine, the per-array table included).
"""
import argparse
import csv
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FPS_LINE = re.compile(r"\[FPS\] game: .*\| frames: (\d+)")
FRAME_HZ = 59.94
PAGE = os.sysconf("SC_PAGE_SIZE")
BIG = 256 * 1024  # static arrays at least this large are listed one by one


def static_arrays(exe):
    """(offset, size, name) of the executable's data and bss objects, largest last."""
    out = subprocess.run(["nm", "-S", "-C", "--size-sort", exe], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] in "bBdD":
            syms.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    return syms


def load_base(pid, exe):
    real = os.path.realpath(exe)
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and os.path.realpath(fields[5]) == real and fields[2] == "00000000":
                return int(fields[0].split("-")[0], 16)
    raise RuntimeError("executable mapping not found")


def resident_pages(pagemap, start, end):
    first, last = start // PAGE, (end + PAGE - 1) // PAGE
    pagemap.seek(first * 8)
    data = pagemap.read((last - first) * 8)
    return sum(1 for (v,) in struct.iter_unpack("<Q", data) if v >> 63)


def mapping_rss(pid, exe_base_name, statics_lo, statics_hi):
    """Resident bytes outside the executable's own mappings and its bss: ([heap], other anonymous
    mappings (large allocations and rings the runtime maps itself, thread arenas and stacks),
    files)."""
    heap = anon = files = 0
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                fields = line.split()
                lo, hi = (int(x, 16) for x in fields[0].split("-"))
                name = fields[5] if len(fields) >= 6 else ""
                if lo < statics_hi and hi > statics_lo:
                    name = os.path.basename(exe_base_name)  # the bss: counted with the statics
            elif line.startswith("Rss:"):
                kb = int(line.split()[1]) * 1024
                if name == "[heap]":
                    heap += kb
                elif name == "" or name.startswith("[stack"):
                    anon += kb
                elif os.path.basename(name) != exe_base_name:
                    files += kb
    return heap, anon, files


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def loop_inputs(build):
    """The files the loop disc and the run need, each with the build target that makes it."""
    gen = os.path.join(build, "guest", "demo")
    return {
        os.path.join(build, "runtime", "kestrovan"): "kestrovan",
        os.path.join(build, "guest-out", "demo_loop.exe"): "guest_demo_loop",
        **{os.path.join(gen, n): "demo_disc" for n in ("ASSETS.BIN", "SCENE.DAT", "A.BIN", "B.BIN", "INTRO.STR",
                                                       "track2.raw")},
    }


def build_missing(build):
    """The run command's build has the demo but not its looping program: build what is missing."""
    targets = sorted({t for path, t in loop_inputs(build).items() if not os.path.exists(path)})
    if not targets:
        return
    if not os.path.exists(os.path.join(build, "build.ninja")):
        sys.exit(f"memory_curve: no build tree at {build}; run ./scripts/build.sh first")
    print(f"memory_curve: building {' '.join(targets)} in {build}", file=sys.stderr, flush=True)
    subprocess.run(["cmake", "--build", build, "--target", *targets], check=True)


def make_disc(build, rounds, work):
    gen = os.path.join(build, "guest", "demo")
    rounds_txt = os.path.join(work, "ROUNDS.TXT")
    with open(rounds_txt, "w") as f:
        f.write(f"{rounds}\n")
    cue = os.path.join(work, "loop.cue")
    files = {
        "SYSTEM.CNF": os.path.join(ROOT, "guest", "demo", "SYSTEM.CNF"),
        "KVDM_000.01": os.path.join(build, "guest-out", "demo_loop.exe"),
        "ROUNDS.TXT": rounds_txt,
        "DATA/ASSETS.BIN": os.path.join(gen, "ASSETS.BIN"),
        "DATA/SCENE.DAT": os.path.join(gen, "SCENE.DAT"),
        "OVL/A.BIN": os.path.join(gen, "A.BIN"),
        "OVL/B.BIN": os.path.join(gen, "B.BIN"),
    }
    cmd = [sys.executable, os.path.join(ROOT, "tools", "mkdisc.py"), cue, "--volume", "KVDEMO"]
    for name, path in files.items():
        cmd += ["--file", f"{name}={path}"]
    cmd += ["--raw", "MOVIE/INTRO.STR=" + os.path.join(gen, "INTRO.STR"), "--audio", os.path.join(gen, "track2.raw")]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return cue


HEADER = (f"{'game min':>8} {'wall s':>7} {'RSS MB':>7} {'static':>7} {'heap':>7} {'anon map':>8} "
          f"{'files':>6}")


def line_of(r):
    mb = 2**20
    return (f"{r['minute']:8.2f} {r['wall_s']:7.1f} {r['rss'] / mb:7.1f} {r['statics'] / mb:7.1f} {r['heap'] / mb:7.1f} "
            f"{r['anon'] / mb:8.1f} {r['files'] / mb:6.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=32, help="demo rounds (about 57 s of game time each)")
    ap.add_argument("--csv", help="every sample as CSV")
    ap.add_argument("--keep", action="store_true", help="keep the working folder")
    ap.add_argument("--wall-limit", type=float, help="stop the run after this many seconds of wall time")
    args = ap.parse_args()

    args.build = os.path.abspath(args.build)  # the runtime starts in a working folder of its own
    build_missing(args.build)
    exe = os.path.join(args.build, "runtime", "kestrovan")
    syms = static_arrays(exe)
    bss_lo = min(s[0] for s in syms)
    bss_hi = max(s[0] + s[1] for s in syms)
    big = sorted((s for s in syms if s[1] >= BIG), key=lambda s: -s[1])

    work = tempfile.mkdtemp(prefix="kv_memcurve_")
    cue = make_disc(args.build, args.rounds, work)
    env = dict(os.environ, PSX_FPS_TELEMETRY="1", SDL_AUDIO_DRIVER="dummy")
    proc = subprocess.Popen([exe, "--headless", "--no-launcher", "--disc", cue], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    start = time.monotonic()
    rows, base, pagemap, first_big = [], None, None, None
    next_minute = 0
    stopped = False
    try:
        for line in proc.stderr:
            m = FPS_LINE.search(line)
            if not m:
                continue
            if args.wall_limit and time.monotonic() - start >= args.wall_limit:
                stopped = True
                proc.terminate()
                break
            frames = int(m.group(1))
            try:
                if base is None:
                    base = load_base(proc.pid, exe)
                    pagemap = open(f"/proc/{proc.pid}/pagemap", "rb")
                rss = status_kb(proc.pid, "VmRSS") * 1024
                statics = resident_pages(pagemap, base + bss_lo, base + bss_hi) * PAGE
                per = [resident_pages(pagemap, base + a, base + a + n) * PAGE for a, n, _ in big]
                heap, anon, files = mapping_rss(proc.pid, os.path.basename(exe), base + bss_lo, base + bss_hi)
            except (OSError, RuntimeError):
                break  # the process ended between the report and the sample
            row = {"minute": frames / FRAME_HZ / 60, "wall_s": time.monotonic() - start, "rss": rss,
                   "statics": statics, "heap": heap, "anon": anon, "files": files, "per": per}
            rows.append(row)
            if first_big is None:
                first_big = per
            if row["minute"] >= next_minute:
                if next_minute == 0:
                    print(HEADER)
                print(line_of(row), flush=True)
                next_minute = int(row["minute"]) + 1
    finally:
        if stopped:
            proc.stderr.close()
        status = proc.wait()
        if pagemap:
            pagemap.close()
    if not rows:
        print(f"no FPS reports (exit status {status})", file=sys.stderr)
        return 1
    last = rows[-1]
    ended = f"stopped at the wall limit of {args.wall_limit:.0f} s" if stopped else f"exit status {status}"
    print(line_of(last) + f"  (last sample; {ended})")

    # Each large array: its size, resident at the first sample and at the end, the last minute it
    # grew, and, for one still filling, its rate over the last five minutes and the minute it
    # would be wholly resident at that rate (a ring then stops growing).
    tail = next((r for r in rows if r["minute"] >= last["minute"] - 5), rows[0])
    span = max(last["minute"] - tail["minute"], 1e-9)
    print(f"\n{'array':<44} {'size MB':>8} {'first MB':>8} {'last MB':>8} {'grew until':>10} {'MB/min':>7} "
          f"{'full at':>8}")
    for i, (_, size, name) in enumerate(big):
        grew = 0.0
        for a, b in zip(rows, rows[1:]):
            if b["per"][i] != a["per"][i]:
                grew = b["minute"]
        rate = (last["per"][i] - tail["per"][i]) / 2**20 / span
        full = ""
        if last["per"][i] >= size - PAGE:
            full = "full"
        elif rate > 0:
            full = f"{last['minute'] + (size - last['per'][i]) / 2**20 / rate:8.0f}"
        print(f"{name[:44]:<44} {size / 2**20:8.2f} {first_big[i] / 2**20:8.2f} {last['per'][i] / 2**20:8.2f} "
              f"{grew:10.2f} {rate:7.3f} {full:>8}")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["game_min", "wall_s", "rss", "statics", "heap", "anon", "files"] + [s[2] for s in big])
            for r in rows:
                w.writerow([f"{r['minute']:.3f}", f"{r['wall_s']:.1f}", r["rss"], r["statics"], r["heap"], r["anon"],
                            r["files"]] + r["per"])
    if args.keep:
        print(f"working folder: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if status == 0 or stopped else 1


if __name__ == "__main__":
    sys.exit(main())
