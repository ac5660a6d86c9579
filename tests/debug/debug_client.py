"""A small client of the debug server and a runner of the demo with the server switched on."""
import atexit
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

EXE = os.environ.get("KESTROVAN_EXE", "")
DEMO_DIR = os.environ.get("KESTROVAN_DEMO_DIR", "")
DEMO_ELF = os.environ.get("KESTROVAN_DEMO_ELF", "")
# The build tree holds the demo's folder; the round-after-round program sits beside the demo's.
BUILD_DIR = os.path.dirname(DEMO_DIR)
DEMO_LOOP_ELF = os.path.join(os.path.dirname(DEMO_ELF), "demo_loop.elf")
# Waits for a whole run stretch by this factor (a ThreadSanitizer build runs several times slower).
TIME_SCALE = float(os.environ.get("KESTROVAN_TEST_TIME_SCALE", "1"))
# A slow client: sleeps this long (ms) before every request and every look at a running demo, so a
# test that only passes when its client keeps up with the free-running guest shows itself.
CLIENT_DELAY = int(os.environ.get("KESTROVAN_TEST_CLIENT_DELAY_MS", "0") or 0) / 1000.0


def pace():
    if CLIENT_DELAY > 0:
        time.sleep(CLIENT_DELAY)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, line, timeout=60, read=True):
    """Sends one raw line (bytes, sent as given) and returns everything until the server closes."""
    pace()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line)
        if not read:
            return b""
        data = bytearray()
        while True:
            k = s.recv(1 << 20)
            if not k:
                return bytes(data)
            data += k


def parsed(reply, whole=False):
    """A reply's first line as JSON, or all its lines joined (streamed lists, trailing empty lines)."""
    return json.loads(b"".join(reply.split(b"\n")) if whole else reply.split(b"\n", 1)[0])


def answered(reply, whole=False):
    """The parsed reply, which must say ok: otherwise the test fails with the server's own text."""
    try:
        obj = parsed(reply, whole)
    except ValueError:
        obj = None
    if not isinstance(obj, dict) or obj.get("ok") is not True:
        raise AssertionError("the server answered: %r" % reply[:2000])
    return obj


def refusal(reply):
    """The error text of a reply that must say not ok; otherwise the test fails with the reply."""
    obj = parsed(reply)
    if obj.get("ok") is not False:
        raise AssertionError("the server did not refuse: %r" % reply[:2000])
    return obj.get("error", obj.get("err"))


_loop_discs = {}
HERE = os.path.dirname(os.path.abspath(__file__))


def loop_disc(rounds=1000):
    """The demo's intro and scene round after round on a disc of their own, with the game description
    written from that program's symbols as the demo's is (made once per process): a guest that keeps
    running for as long as any case needs it. Returns the cue sheet and the game.toml."""
    if rounds not in _loop_discs:
        sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
        from memory_curve import make_disc
        work = tempfile.mkdtemp(prefix="kv-dbg-loop-")
        _loop_discs[rounds] = (work, None, None)
        cue = make_disc(BUILD_DIR, rounds, work)
        subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "guest", "demo", "make_game_toml.py"), DEMO_LOOP_ELF,
                        os.path.join(os.path.dirname(DEMO_LOOP_ELF), "demo_loop.exe"), work], check=True)
        _loop_discs[rounds] = (work, cue, os.path.join(work, "game.toml"))
    return _loop_discs[rounds][1:]


@atexit.register
def _remove_loop_discs():
    for work, _, _ in _loop_discs.values():
        shutil.rmtree(work, ignore_errors=True)


def elf_symbol(path, name):
    """The address of a symbol in a 32-bit little-endian ELF file."""
    with open(path, "rb") as f:
        b = f.read()
    shoff, = struct.unpack_from("<I", b, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", b, 0x2E)
    sections = [struct.unpack_from("<IIIIIIIIII", b, shoff + i * shentsize) for i in range(shnum)]
    for sh in sections:
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[sh[6]]
        for off in range(sh[4], sh[4] + sh[5], 16):
            st_name, st_value = struct.unpack_from("<II", b, off)
            end = b.index(b"\0", strtab[4] + st_name)
            if b[strtab[4] + st_name:end].decode() == name:
                return st_value
    raise KeyError(name)


class Demo:
    """The demo disc played headless by the real executable with the debug server on a free port.

    loop: the intro and scene round after round instead (self.elf names that program's symbols), for
    cases that need a guest that keeps moving whatever their client's pace. halt: the emulation halts at the
    program's end and the server keeps answering, for cases that read a guest that no longer moves
    (wait_halted)."""

    def __init__(self, env=None, port=None, args=(), loop=False, halt=False, headless=True, exe=None):
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="kv-dbg-")
        self.elf = DEMO_LOOP_ELF if loop else DEMO_ELF
        e = dict(os.environ)
        e["KESTROVAN_DEBUG_PORT"] = str(self.port)
        if halt:
            e["PSX_EXIT_HALT"] = "1"
        e.update(env or {})
        disc, game = loop_disc() if loop else (os.path.join(DEMO_DIR, "kvdemo.cue"), os.path.join(DEMO_DIR, "game.toml"))
        self.out = []
        self.proc = subprocess.Popen(
            [exe or EXE, *(["--headless"] if headless else []), "--no-launcher", "--game", game, "--disc", disc,
             "--memcard-dir", os.path.join(self.dir, "cards"), *args],
            cwd=self.dir, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.out.append(line.decode(errors="replace"))

    def text(self):
        return "".join(self.out)

    # The limits of the waits below only end a failing run: a healthy one gets there long before,
    # also on a machine busy with other work.
    def wait_for(self, needle, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            pace()
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                self._reader.join(5)
                return needle in self.text()
            time.sleep(0.05)
        return False

    def wait_listening(self):
        if not self.wait_for("debug server LISTENING"):
            raise RuntimeError("no listener:\n" + self.text())

    def wait_halted(self, timeout=600):
        """Until the program has ended and the emulation stands still, the server still answering."""
        if not self.wait_for("emulation halted; TCP debug server stays live", timeout * TIME_SCALE):
            raise RuntimeError("the emulation never halted:\n" + self.text())

    def raw(self, line, **kw):
        return request(self.port, line, **kw)

    def line(self, cmd, **keys):
        return json.dumps(dict({"cmd": cmd, "id": 1}, **keys)).encode() + b"\n"

    def cmd(self, cmd, **keys):
        """One command as a JSON object; the parsed first reply line, whatever it says."""
        return parsed(self.raw(self.line(cmd, **keys)))

    def ask(self, cmd, **keys):
        """One command whose reply must say ok (the test fails with the server's text otherwise)."""
        return answered(self.raw(self.line(cmd, **keys)))

    def ask_whole(self, cmd, **keys):
        """As ask, for a reply whose lines together form one object (streamed lists)."""
        return answered(self.raw(self.line(cmd, **keys)), whole=True)

    def refused(self, cmd, **keys):
        """The error text of a command that must be refused."""
        return refusal(self.raw(self.line(cmd, **keys)))

    def frame(self):
        return self.ask("frame")["frame"]

    def wait_frame(self, frame, timeout=300):
        end = time.time() + timeout * TIME_SCALE
        while time.time() < end:
            f = self.frame()
            if f >= frame:
                return f
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("frame %d never came:\n%s" % (frame, self.text()))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.dir + "-outside", ignore_errors=True)


def png_pixels(path):
    """(width, height, colour type, the unfiltered rows) of a PNG, read with zlib alone."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, head = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = body
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height = int.from_bytes(head[0:4], "big"), int.from_bytes(head[4:8], "big")
    depth, colour = head[8], head[9]
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    bpp = max(1, depth * channels // 8)
    stride = (width * depth * channels + 7) // 8
    raw, rows, prev = zlib.decompress(idat), [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, colour, rows
