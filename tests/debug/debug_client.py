"""A small client of the debug server and a runner of the demo with the server switched on."""
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

EXE = os.environ.get("KESTROVAN_EXE", "")
DEMO_DIR = os.environ.get("KESTROVAN_DEMO_DIR", "")
DEMO_ELF = os.environ.get("KESTROVAN_DEMO_ELF", "")
# Waits for a whole run stretch by this factor (a ThreadSanitizer build runs several times slower).
TIME_SCALE = float(os.environ.get("KESTROVAN_TEST_TIME_SCALE", "1"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, line, timeout=60, read=True):
    """Sends one raw line (bytes, sent as given) and returns everything until the server closes."""
    time.sleep(int(os.environ.get("KESTROVAN_TEST_CLIENT_DELAY_MS", "0")) / 1000)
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


def elf_symbol(path, name):
    """The address of a symbol in a 32-bit little-endian ELF file."""
    b = open(path, "rb").read()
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
    """The demo disc played headless by the real executable with the debug server on a free port."""

    def __init__(self, env=None, port=None, args=()):
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="kv-dbg-")
        e = dict(os.environ)
        e["KESTROVAN_DEBUG_PORT"] = str(self.port)
        e.update(env or {})
        self.out = []
        self.proc = subprocess.Popen(
            [EXE, "--headless", "--no-launcher", "--game", os.path.join(DEMO_DIR, "game.toml"), "--disc",
             os.path.join(DEMO_DIR, "kvdemo.cue"), "--memcard-dir", os.path.join(self.dir, "cards"), *args],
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
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return needle in self.text()
            time.sleep(0.05)
        return False

    def wait_listening(self):
        if not self.wait_for("debug server LISTENING"):
            raise RuntimeError("no listener:\n" + self.text())

    def raw(self, line, **kw):
        return request(self.port, line, **kw)

    def cmd(self, cmd, **keys):
        """One command as a JSON object; the parsed first reply line."""
        keys = dict({"cmd": cmd, "id": 1}, **keys)
        reply = self.raw(json.dumps(keys).encode() + b"\n")
        return json.loads(reply.split(b"\n", 1)[0])

    def wait_frame(self, frame, timeout=300):
        end = time.time() + timeout
        while time.time() < end:
            f = self.cmd("frame")["frame"]
            if f >= frame:
                return f
            time.sleep(0.05)
        raise RuntimeError("frame %d never came" % frame)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.dir + "-outside", ignore_errors=True)
