"""The debug server's file commands in an installation laid out as a player has it: the executable
started from its own folder, the BIOS under bios/, the demo disc under demo/, mods/ and cache/.
What start-up resolved (the BIOS, the cue and its track file, game.toml) and the
program itself are refused with the file and the rule, byte for byte unchanged; a name in a folder
that is not there names the folder."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from debug_client import EXE, DEMO_DIR, free_port, request

BIOS = os.environ.get("KESTROVAN_OPENBIOS_BIN", "")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class OwnFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kv-own-")
        d = cls.dir
        shutil.copy2(EXE, os.path.join(d, "kestrovan"))
        os.makedirs(os.path.join(d, "bios"))
        shutil.copy2(BIOS, os.path.join(d, "bios", "openbios.bin"))
        os.makedirs(os.path.join(d, "demo"))
        for name in ("kvdemo.cue", "kvdemo.bin", "game.toml", "SYSTEM.CNF", "KVDM_000.01"):
            shutil.copy2(os.path.join(DEMO_DIR, name), os.path.join(d, "demo", name))
        os.makedirs(os.path.join(d, "mods"))
        os.makedirs(os.path.join(d, "cache"))
        cls.port = free_port()
        env = dict(os.environ, KESTROVAN_DEBUG_PORT=str(cls.port))
        cls.out = []
        cls.proc = subprocess.Popen(
            ["./kestrovan", "--headless", "--no-launcher", "--game", "demo/game.toml", "--disc", "demo/kvdemo.cue"],
            cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=lambda: cls.out.extend(l.decode(errors="replace") for l in cls.proc.stdout),
                         daemon=True).start()
        # Waits on the program's own events, however slow a busy machine is: only its exit ends
        # the wait early, and the test's CTest timeout tells a hang.
        while not any("debug server LISTENING" in l for l in cls.out):
            if cls.proc.poll() is not None:
                raise RuntimeError("no listener:\n" + "".join(cls.out))
            time.sleep(0.05)
        while cls.cmd("frame")["frame"] < 60:
            if cls.proc.poll() is not None:
                raise RuntimeError("no frames:\n" + "".join(cls.out))
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def cmd(cls, name, **keys):
        reply = request(cls.port, json.dumps(dict({"cmd": name, "id": 1}, **keys)).encode() + b"\n")
        return json.loads(reply.split(b"\n", 1)[0])

    def test_the_programs_files_are_refused(self):
        targets = {
            "kestrovan": "kestrovan: a program (ELF header) is never replaced",
            "bios/openbios.bin": "bios/openbios.bin: the BIOS image in use is never replaced",
            "bios/shot.png": "bios/shot.png: nothing under the BIOS folder is replaced",
            "demo/kvdemo.cue": "demo/kvdemo.cue: the disc image in use is never replaced",
            "demo/kvdemo.bin": "demo/kvdemo.bin: the disc image in use is never replaced",
            "demo/game.toml": "demo/game.toml: the game configuration in use is never replaced",
            "mods/shot.png": "mods/shot.png: nothing under the mods folder is replaced",
            "cache/shot.png": "cache/shot.png: nothing under the shard cache is replaced",
        }
        before = {t: digest(os.path.join(self.dir, t)) for t in targets if os.path.exists(os.path.join(self.dir, t))}
        for target, error in targets.items():
            for name, keys, key in (("screenshot_file", {}, "error"), ("audio_wav", {"count": 1}, "err"),
                                    ("overlay_fp_dump", {}, "error"), ("dump_buffer", {}, "error")):
                r = self.cmd(name, path=target, **keys)
                self.assertEqual((r["ok"], r.get(key)), (False, error), (name, target, r))
        after = {t: digest(os.path.join(self.dir, t)) for t in before}
        self.assertEqual(after, before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "mods", "shot.png")))
        self.assertEqual(self.cmd("frame")["ok"], True, "the game goes on")

    def test_a_missing_folder_is_named(self):
        r = self.cmd("screenshot_file", path="shots/a.png")
        self.assertEqual(r, {"id": 1, "ok": False, "error": "no such folder: shots"})
        self.assertFalse(os.path.exists(os.path.join(self.dir, "shots")))
        os.makedirs(os.path.join(self.dir, "shots"))
        r = self.cmd("screenshot_file", path="shots/a.png")
        self.assertEqual((r["ok"], r["path"]), (True, "shots/a.png"), r)
        with open(os.path.join(self.dir, "shots", "a.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
