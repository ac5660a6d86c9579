#!/usr/bin/env python3
"""Time from the runtime's start to its first picture, as the window shows it.

Starts the runtime on the demo disc in a window (no launcher) and watches the X server's damage
reports for its window: the first picture is the first damage after which the window holds a
pixel that is not black (the window is black from its mapping until the guest's display is on and
drawn). Prints the milliseconds from the start of the process to the window's first mapping, the
first damage and the first picture, and the process CPU time then. Needs a display (xvfb-run -a
gives a private one) and the X damage extension.

    scripts/first_picture.py [--build build] [--runs 5] [--exe PATH] [--cpus 0-3] [-- runtime arguments]

With --compare LABEL=PATH (twice or more) the runs of several builds are interleaved, one run of
each per round, and each one's median and best are printed with the median of its per-round ratios
to the first. PATH is a build folder (its runtime and its demo disc) or an executable (the demo disc
of --build); the runtime arguments are then added to the demo's.
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import subprocess
import sys
import tempfile
import struct
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
MAP_NOTIFY = 19
DAMAGE_NOTIFY = 0          # added to the extension's event base
DAMAGE_REPORT_RAW = 0      # every damaged rectangle
Z_PIXMAP = 2


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_long * 32)]


def load_x():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage = x11.XDestroyImage if hasattr(x11, "XDestroyImage") else None
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    return x11, damage


# A window that goes away while it is read gives an X error; the read just finds nothing.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def shows_a_picture(x11, dpy, win, shot=None):
    """Whether the window holds a pixel that is not black; with shot, writes what it holds then."""
    attrs = XWindowAttributes()
    if not x11.XGetWindowAttributes(dpy, win, ctypes.byref(attrs)) or attrs.width <= 0 or attrs.height <= 0:
        return False
    img = x11.XGetImage(dpy, win, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, Z_PIXMAP)
    if not img:
        return False
    im = img.contents
    width, height, bpp = im.bytes_per_line // 4, im.height, im.bits_per_pixel
    data = ctypes.string_at(im.data, im.bytes_per_line * height) if bpp == 32 else b""
    x11.XFree(im.data)
    x11.XFree(img)
    if bpp != 32:
        sys.exit("first_picture: the window's pixels are not 32-bit")
    b, g, r = data[0::4], data[1::4], data[2::4]  # the colour bytes, not the padding
    found = (b.count(0) + g.count(0) + r.count(0)) != 3 * len(b)
    if found and shot:
        rgb = bytearray(3 * len(b))
        rgb[0::3], rgb[1::3], rgb[2::3] = r, g, b
        write_png(shot, width, height, bytes(rgb))
    return found


def cpu_ms(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
    except OSError:
        return -1.0


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def one_run(x11, damage, exe, args, timeout, shot=None, cpus=None):
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("first_picture: no display (run it under xvfb-run -a)")
    ev_base, err_base = ctypes.c_int(), ctypes.c_int()
    if not damage.XDamageQueryExtension(dpy, ctypes.byref(ev_base), ctypes.byref(err_base)):
        sys.exit("first_picture: the X server has no damage extension")
    root = x11.XDefaultRootWindow(dpy)
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
    x11.XSync(dpy, 0)
    home = tempfile.mkdtemp(prefix="kv_first_picture_")
    env = dict(os.environ, KESTROVAN_HOME=home, HOME=home, SDL_AUDIO_DRIVER="dummy")
    t0 = time.monotonic()
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    proc = subprocess.Popen([exe] + args, cwd=home, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=pin)
    fd = x11.XConnectionNumber(dpy)
    watched = set()
    mapped = first_damage = picture = None
    cpu = -1.0
    ev = XEvent()
    try:
        while picture is None and time.monotonic() - t0 < timeout and proc.poll() is None:
            if not x11.XPending(dpy):
                select.select([fd], [], [], 0.05)
                continue
            x11.XNextEvent(dpy, ctypes.byref(ev))
            now = time.monotonic()
            if ev.type == MAP_NOTIFY:
                win = ctypes.cast(ctypes.byref(ev), ctypes.POINTER(XMapEvent)).contents.window
                if win not in watched:
                    watched.add(win)
                    damage.XDamageCreate(dpy, win, DAMAGE_REPORT_RAW)
                    x11.XFlush(dpy)
                    if mapped is None:
                        mapped = now
            elif ev.type == ev_base.value + DAMAGE_NOTIFY:
                if first_damage is None:
                    first_damage = now
                drawable = ctypes.cast(ctypes.byref(ev), ctypes.POINTER(XMapEvent)).contents.event
                if shows_a_picture(x11, dpy, drawable, shot):
                    picture = now
                    cpu = cpu_ms(proc.pid)
    finally:
        proc.kill()
        proc.wait()
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay(dpy)
        shutil.rmtree(home, ignore_errors=True)
    ms = lambda t: (t - t0) * 1000.0 if t is not None else float("nan")
    return ms(mapped), ms(first_damage), ms(picture), cpu


def median(values):
    done = sorted(v for v in values if v == v)
    return done[len(done) // 2] if done else float("nan")


def runtime_and_demo(path, build):
    """A build folder gives its runtime and demo disc; an executable, the demo disc of `build`."""
    path = os.path.abspath(path)
    if os.path.isdir(path):
        return os.path.join(path, "runtime", "kestrovan"), path
    return path, build


def demo_args(build, extra):
    """The demo disc without the launcher, then `extra` (runtime options such as --renderer)."""
    return ["--no-launcher", "--game", os.path.join(build, "demo", "game.toml"),
            "--disc", os.path.join(build, "demo", "kvdemo.cue")] + extra


def compare(x11, damage, a):
    builds = []
    for item in a.compare:
        label, sep, path = item.partition("=")
        if not sep or not label or not path:
            sys.exit(f"first_picture: --compare wants LABEL=PATH, not {item!r}")
        exe, demo = runtime_and_demo(path, os.path.abspath(a.build))
        builds.append((label, exe, demo_args(demo, a.args)))
    print(f"{'run':>3} {'build':>10} {'mapped ms':>10} {'picture ms':>10} {'CPU ms':>8}")
    pictures = {label: [] for label, _, _ in builds}
    for i in range(a.runs):
        for label, exe, args in builds:
            mapped, _, picture, cpu = one_run(x11, damage, exe, args, a.timeout, None, a.cpus)
            pictures[label].append(picture)
            print(f"{i + 1:>3} {label:>10} {mapped:10.1f} {picture:10.1f} {cpu:8.1f}", flush=True)
    first = builds[0][0]
    for label, _, _ in builds:
        ratios = [p / q for p, q in zip(pictures[label], pictures[first])]
        best = min((p for p in pictures[label] if p == p), default=float("nan"))
        print(f"{label}: median first picture {median(pictures[label]):.1f} ms, best {best:.1f} ms, "
              f"median ratio to {first} {median(ratios):.3f} ({sum(p == p for p in pictures[label])} of "
              f"{a.runs} runs)")
    return 0 if all(p == p for runs in pictures.values() for p in runs) else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--exe", help="the runtime (default: BUILD/runtime/kestrovan)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--shot", help="write the first run's first picture as a PNG")
    ap.add_argument("--cpus", type=parse_cpus, help="pin the runtime to these CPUs (e.g. 0-3)")
    ap.add_argument("--compare", action="append", metavar="LABEL=PATH",
                    help="interleave the runs of several builds, one of each per round")
    ap.add_argument("args", nargs="*", help="runtime arguments (default: the demo disc, no launcher)")
    a = ap.parse_args()
    x11, damage = load_x()
    x11.XSetErrorHandler(ERROR_HANDLER)
    if a.compare:
        return compare(x11, damage, a)
    build = os.path.abspath(a.build)
    exe = os.path.abspath(a.exe or os.path.join(build, "runtime", "kestrovan"))
    args = a.args or demo_args(build, [])
    print(f"{'run':>3} {'mapped ms':>10} {'1st damage':>10} {'picture ms':>10} {'CPU ms':>8}")
    pictures = []
    for i in range(a.runs):
        mapped, first, picture, cpu = one_run(x11, damage, exe, args, a.timeout, a.shot if i == 0 else None,
                                              a.cpus)
        pictures.append(picture)
        print(f"{i + 1:>3} {mapped:10.1f} {first:10.1f} {picture:10.1f} {cpu:8.1f}", flush=True)
    done = sorted(p for p in pictures if p == p)
    if done:
        print(f"median first picture: {done[len(done) // 2]:.1f} ms ({len(done)} of {a.runs} runs)")
    return 0 if len(done) == a.runs else 1


if __name__ == "__main__":
    sys.exit(main())
