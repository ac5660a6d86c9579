"""The debug server's file commands in a Kestrovan folder laid out by the install (the one the run
command plays from), the program started from it. Every entry the install put there, under every
command that writes a file, keeps its bytes, and so do the files the program reads planted under
other names (disc images, cue sheets, another disc's tracks, the boot EXE and the BIOS); the
program's own dumps (an earlier region dump, an earlier raw VRAM dump, shots beside another disc's
sheet) are still replaced; a name in a folder that is not there gets the command's own text and the
folder on stdout. Then the launcher starts from the folder and draws what it drew before the file
commands ran.

The guest is read once it has stopped (PSX_EXIT_HALT: after the demo's end the emulation halts and
the server keeps answering), so no answer depends on how fast the client is."""
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from debug_client import free_port, pace, png_pixels, request

BUILD = os.environ.get("KESTROVAN_BUILD_DIR", "")
CMAKE = os.environ.get("KESTROVAN_CMAKE", "cmake")
HOME = None  # the installed folder, shared by the two cases below (module order: files, then launcher)
INSTALLED = None  # what the install laid out there, walked before anything ran
BEFORE = None  # the launcher's start before any file command: (shot, status, output)
PLANTED = {
    "other.bin": "other.bin: a disc image (CD sync bytes) is never replaced",
    "other.cue": "other.cue: a disc image (cue sheet) is never replaced",
    "another/disc.cue": "another/disc.cue: a disc image (cue sheet) is never replaced",
    "another/disc.bin": "another/disc.bin: a disc image (CD sync bytes) is never replaced",
    "another/disc_cdda.bin": "another/disc_cdda.bin: a disc file named by disc.cue is never replaced",
    "mode2_2336.bin": "mode2_2336.bin: a disc image (ISO 9660 volume) is never replaced",
    "cr_only.cue": "cr_only.cue: a disc image (cue sheet) is never replaced",
    "more_words.cue": "more_words.cue: a disc image (cue sheet) is never replaced",
    "no_blank.cue": "no_blank.cue: a disc image (cue sheet) is never replaced",
    "long_rem.cue": "long_rem.cue: a disc image (cue sheet) is never replaced",
    "vtab.cue": "vtab.cue: a disc image (cue sheet) is never replaced",
    "backup/KVDM_000.01": "backup/KVDM_000.01: a program (PS-X EXE header) is never replaced",
    "backup/scph1001.bin": "backup/scph1001.bin: a BIOS image is never replaced",
}


def launcher_shot(name):
    """The launcher started from the folder, as the player starts it, with one script each time: its
    shot, status and output. The limit only ends a hung start."""
    shot = os.path.join(os.environ.get("KESTROVAN_SHOT_DIR", HOME), name)
    if os.path.exists(shot):
        os.remove(shot)
    env = dict(os.environ, LNG_SCRIPT="size:1100x880;wait:40;shot:%s;quit" % shot)
    r = subprocess.run(["./kestrovan", "--game", "demo/game.toml", "--disc", "demo/kvdemo.cue"], cwd=HOME, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return shot, r.returncode, r.stdout.decode(errors="replace")


def plant_read_files(home):
    """Files the program reads, under names of no disc or BIOS it knows: the demo's first sectors
    and a cue, another disc whose sheet names its data track and a CD-DA track cut from the demo's
    audio, the demo's sectors as a MODE2/2336 image, sheets the cue parser reads but a line-by-line
    look at the first 37 KB does not, copies of the boot EXE and of the BIOS."""
    def put(name, data):
        os.makedirs(os.path.dirname(os.path.join(home, name)) or home, exist_ok=True)
        with open(os.path.join(home, name), "wb") as f:
            f.write(data)

    with open(os.path.join(home, "demo", "kvdemo.bin"), "rb") as f:
        head = f.read(2352 * 32)
        f.seek(2352 * (12 * 75 + 61))  # the demo's audio track, INDEX 01 00:12:61
        audio = f.read(2352 * 64)
    track = b"  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    put("other.bin", head)
    put("other.cue", b'FILE "other.bin" BINARY\n' + track)
    put("another/disc.bin", head)
    put("another/disc_cdda.bin", audio)
    put("another/disc.cue", b'FILE "disc.bin" BINARY\n' + track +
        b'FILE "disc_cdda.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
    put("mode2_2336.bin", b"".join(head[i + 16:i + 2352] for i in range(0, len(head), 2352)))
    put("cr_only.cue", b'FILE "other.bin" BINARY\r  TRACK 01 MODE2/2352\r    INDEX 01 00:00:00\r')
    put("more_words.cue", b'FILE "other.bin" BINARY made by a tool\n' + track)
    put("no_blank.cue", b'FILE"other.bin" BINARY\n' + track)
    put("long_rem.cue", b"".join(b"REM COMMENT line %05d of a long note\n" % i for i in range(1300)) +
        b'FILE "other.bin" BINARY\n' + track)
    put("vtab.cue", b'\vFILE "other.bin" BINARY\n' + track)
    with open(os.path.join(home, "demo", "KVDM_000.01"), "rb") as f:
        put("backup/KVDM_000.01", f.read())
    with open(os.path.join(home, "bios", "openbios.bin"), "rb") as f:
        put("backup/scph1001.bin", f.read())


def setUpModule():
    global HOME, INSTALLED, BEFORE
    HOME = tempfile.mkdtemp(prefix="kv-own-")
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", HOME], check=True, stdout=subprocess.DEVNULL)
    INSTALLED = installed_entries(HOME)
    # The launcher's start before any file command ran, to compare with the one after them.
    if os.environ.get("DISPLAY"):
        BEFORE = launcher_shot("own-files-launcher-before.png")


def tearDownModule():
    shutil.rmtree(HOME, ignore_errors=True)


def installed_entries(top):
    """Every file and link under the folder, relative to it (links are not followed)."""
    found = []
    for folder, dirs, files in os.walk(top):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.append(os.path.relpath(os.path.join(folder, name), top))
    return sorted(found)


def state(path):
    if os.path.islink(path):
        return "link:" + os.readlink(path)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def inode(path):
    return os.stat(path).st_ino


class Run:
    """The installed executable started headless from its folder with the debug server on."""

    def __init__(self, home):
        self.port = free_port()
        env = dict(os.environ, KESTROVAN_DEBUG_PORT=str(self.port), PSX_EXIT_HALT="1")
        self.out = []
        self.proc = subprocess.Popen(
            ["./kestrovan", "--headless", "--no-launcher", "--game", "demo/game.toml", "--disc", "demo/kvdemo.cue"],
            cwd=home, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.out.append(line.decode(errors="replace"))

    def text(self):
        return "".join(self.out)

    def wait_line(self, needle):
        # Waits on the program's own words, however slow a busy machine is: only its exit ends the
        # wait early, and the test's CTest timeout tells a hang.
        while needle not in self.text():
            if self.proc.poll() is not None:
                self.reader.join()
                if needle in self.text():
                    return
                raise RuntimeError("no \"%s\":\n%s" % (needle, self.text()))
            pace()
            time.sleep(0.05)

    def cmd(self, name, **keys):
        reply = request(self.port, json.dumps(dict({"cmd": name, "id": 1}, **keys)).encode() + b"\n")
        return json.loads(reply.split(b"\n", 1)[0])

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join()
        self.proc.stdout.close()


class InstalledFolder(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.installed = INSTALLED
        plant_read_files(HOME)
        cls.game = Run(HOME)
        cls.game.wait_line("debug server LISTENING")
        cls.game.wait_line("emulation halted; TCP debug server stays live")
        cls.frame = cls.game.cmd("display_ring_stats")["newest_frame"]

    @classmethod
    def tearDownClass(cls):
        cls.game.close()

    def test_the_install_is_walked(self):
        # The walk finds what the install lays out, not a list kept here.
        for entry in ("kestrovan", "bios/openbios.bin", "demo/game.toml", "demo/kvdemo.cue", "demo/kvdemo.bin",
                      "demo/KVDM_000.01", "demo/.gitignore", "demo/bios/openbios.bin"):
            self.assertIn(entry, self.installed)
        self.assertTrue(any(e.startswith("assets/") for e in self.installed), self.installed)
        self.assertTrue(any(e.startswith("demo/kestrovan/") for e in self.installed), self.installed)
        self.assertTrue(any(e.startswith("mods/bundled/") for e in self.installed), self.installed)

    def test_every_installed_file_under_every_file_command_keeps_its_bytes(self):
        # (command, keys, the key of its error text); "path" is the file's name unless keyed otherwise.
        frame = self.frame
        commands = [
            ("screenshot_file", {}, "error"), ("screenshot", {}, "error"), ("screenshot_hires", {}, "error"),
            ("present_shot", {}, "error"), ("dump_buffer", {}, "error"), ("wide_shot", {}, "error"),
            ("wide_full", {}, "error"), ("display_ring_get", {"frame": frame}, "error"),
            ("display_ring_aux", {"frame": frame}, "error"), ("audio_wav", {"count": 1}, "err"),
            ("dirty_block_dump_file", {}, "error"), ("dirty_insn_dump_file", {}, "error"),
            ("overlay_fp_dump", {}, "error"), ("event_ring_dump", {}, "error"),
            ("ws_census", {"start": 0, "end": frame, "as": "out"}, "error"), ("overlay_dump", {"lo": "0", "as": "dir"}, "error"),
        ]
        # What a headless run on the software renderer answers before it looks at the name.
        before_the_name = {"wide_shot": "native-wide not engaged (extra=0; need a wide game frame)",
                           "wide_full": "no wide surface (SW backend? native-wide engaged?)"}
        # The commands whose one text answers a name the path rules refuse (a link, here).
        one_text = {"event_ring_dump": "event_ring file open failed", "dirty_block_dump_file": "open failed",
                    "dirty_insn_dump_file": "open failed", "overlay_fp_dump": "open failed"}
        targets = self.installed + sorted(PLANTED)
        before = {t: state(os.path.join(HOME, t)) for t in targets}

        def ask(target, command):
            name, keys, error_key = command
            keys = dict(keys)
            key = keys.pop("as", "path")
            return target, name, error_key, self.game.cmd(name, **dict(keys, **{key: target}))

        # The client's pauses (the slow-client switch) overlap: the server answers one at a time.
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            replies = list(pool.map(lambda job: ask(*job), [(t, c) for t in targets for c in commands]))
        refusal = {t: r.get("error") for t, name, _, r in replies if name == "screenshot_file"}

        def refused_by_the_rule(target):
            why = refusal[target] or ""
            if target in PLANTED:
                return why == PLANTED[target]
            if os.path.islink(os.path.join(HOME, target)):
                return why in ("path is a link", "path leaves the current directory")
            return why.startswith(target + ": ") and why.endswith("replaced")

        self.assertEqual([(t, refusal[t]) for t in targets if not refused_by_the_rule(t)], [])
        # Every other command answers the same refusal (or what it checks before the name); overlay_dump
        # takes the name as a folder's, refused by the same rule in its own words.
        def expected(name, target):
            if name in before_the_name:
                return before_the_name[name]
            if name in one_text and os.path.islink(os.path.join(HOME, target)):
                return one_text[name]
            return refusal[target]

        self.assertEqual([(name, t, r) for t, name, error_key, r in replies
                          if r["ok"] is not False or name != "overlay_dump" and r.get(error_key) != expected(name, t)], [])
        after = {t: state(os.path.join(HOME, t)) for t in targets}
        self.assertEqual([t for t in targets if after[t] != before[t]], [])
        self.assertEqual(self.game.cmd("frame")["ok"], True, "the server goes on")

    def test_the_programs_own_dumps_are_replaced(self):
        first = self.game.cmd("overlay_dump", dir="dumps", lo="0")
        self.assertTrue(first["ok"], first)
        files = [os.path.join(HOME, "dumps", r["file"]) for r in first["regions"]]
        self.assertNotEqual(files, [], "the halted demo has dirty pages to dump")
        earlier = [inode(f) for f in files]
        again = self.game.cmd("overlay_dump", dir="dumps", lo="0")
        self.assertEqual((again["ok"], again["regions"]), (True, first["regions"]), again)
        self.assertEqual([i for f, i in zip(files, earlier) if inode(f) == i], [], "earlier region dumps not replaced")

        raw = self.game.cmd("display_ring_aux", frame=self.frame, path="vram.bin")
        self.assertEqual((raw["ok"], raw["vram_words"]), (True, 524288), raw)
        earlier = inode(os.path.join(HOME, "vram.bin"))
        raw = self.game.cmd("display_ring_aux", frame=self.frame, path="vram.bin")
        self.assertEqual((raw["ok"], raw["vram_words"]), (True, 524288), raw)
        self.assertNotEqual(inode(os.path.join(HOME, "vram.bin")), earlier, "the earlier raw dump was not replaced")
        self.assertEqual(os.path.getsize(os.path.join(HOME, "vram.bin")), 2 * 524288)

        # Beside another disc's sheet, what the commands wrote is replaced by their next file.
        for name, keys in (("screenshot_file", {}), ("audio_wav", {"count": 1}), ("event_ring_dump", {})):
            path = "another/own_" + name
            first = self.game.cmd(name, path=path, **keys)
            self.assertTrue(first["ok"], first)
            earlier = inode(os.path.join(HOME, path))
            again = self.game.cmd(name, path=path, **keys)
            self.assertTrue(again["ok"], again)
            self.assertNotEqual(inode(os.path.join(HOME, path)), earlier, name + ": the earlier file was not replaced")

    def test_a_missing_folder_is_the_commands_own_text(self):
        r = self.game.cmd("screenshot_file", path="shots/a.png")
        self.assertEqual(r, {"id": 1, "ok": False, "error": "cannot open file"})
        self.game.wait_line("kestrovan: debug server cannot write shots/a.png: no such folder shots\n")
        self.assertFalse(os.path.exists(os.path.join(HOME, "shots")))
        os.makedirs(os.path.join(HOME, "shots"))
        r = self.game.cmd("screenshot_file", path="shots/a.png")
        self.assertEqual((r["ok"], r["path"]), (True, "shots/a.png"), r)
        with open(os.path.join(HOME, "shots", "a.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class LauncherAfterwards(unittest.TestCase):
    """Runs after InstalledFolder (unittest takes the classes in name order): its run has ended, so
    the folder is free again."""

    def test_the_launcher_draws_what_it_drew_before_the_file_commands(self):
        self.assertTrue(os.environ.get("DISPLAY"), "needs an X display (the test command runs under Xvfb)")
        before_shot, before_status, before_text = BEFORE
        self.assertEqual(before_status, 0, before_text)
        self.assertIn("[dbg] shot -> %s" % before_shot, before_text)
        shot, status, text = launcher_shot("own-files-launcher.png")
        self.assertEqual(status, 0, text)
        self.assertIn("[dbg] shot -> %s" % shot, text)
        width, height, colour, rows = png_pixels(shot)
        was = png_pixels(before_shot)
        self.assertEqual((width, height, colour), was[:3])
        changed = [y for y in range(height) if rows[y] != was[3][y]]
        self.assertFalse(changed, "%d of %d rows differ from %s, the first at y=%d" %
                         (len(changed), height, before_shot, changed[0] if changed else -1))


if __name__ == "__main__":
    unittest.main()
