"""The tool's rebuild and generate as a second run finds them: cmake configures again only when the
configuration or the list of generated units changed, and generate leaves units it would write
the same untouched (so the build compiles only what changed)."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["KESTROVAN_CLI"]
sys.path.insert(0, os.path.dirname(CLI))
import kestrovan_cli as kc  # noqa: E402
import kestrovan_project as kp  # noqa: E402

# A stand-in cmake: records its arguments, makes a cache when configuring and the product when building.
FAKE_CMAKE = """#!%s
import json, os, sys
with open(os.environ["FAKE_CMAKE_LOG"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
a = sys.argv[1:]
if a[0] == "--build":
    open(os.path.join(a[1], "Product"), "w").close()
    print("[1/1] Linking Product")
else:
    b = a[a.index("-B") + 1]
    os.makedirs(b, exist_ok=True)
    open(os.path.join(b, "CMakeCache.txt"), "w").close()
"""


class Rebuild(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.root, self.build, self.log = os.path.join(d, "project"), os.path.join(d, "build"), os.path.join(d, "log")
        for rel in ("generated/GAME_dispatch.c", "generated/GAME_code_00.cpp", "kestrovan/generated/OpenBIOS_dispatch.c"):
            os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
            open(os.path.join(self.root, rel), "w").close()
        self.cmake = os.path.join(d, "cmake")
        with open(self.cmake, "w") as f:
            f.write(FAKE_CMAKE % sys.executable)
        os.chmod(self.cmake, stat.S_IRWXU)

    def tearDown(self):
        self.tmp.cleanup()

    def rebuild(self, exe="Product", **env):
        env = dict(os.environ, CMAKE=self.cmake, FAKE_CMAKE_LOG=self.log, **env)
        open(self.log, "w").close()
        p = subprocess.run([sys.executable, CLI, "rebuild", "--project-root", self.root, "--build-dir", self.build,
                            "--target", "product", "--exe-basename", exe, "--json-progress"],
                           env=env, capture_output=True, text=True)
        with open(self.log) as f:
            calls = [json.loads(line) for line in f]
        return p.returncode, ["build" if c[0] == "--build" else "configure" for c in calls], p.stdout

    def test_configures_only_when_something_it_reads_changed(self):
        def add_unit():
            open(os.path.join(self.root, "generated/GAME_code_01.cpp"), "w").close()

        def drop_cache():
            os.unlink(os.path.join(self.build, "CMakeCache.txt"))

        def touch_unit():
            with open(os.path.join(self.root, "generated/GAME_code_00.cpp"), "w") as f:
                f.write("// changed\n")

        steps = [
            ("a new build folder", None, "Product", ["configure", "build"]),
            ("nothing changed", None, "Product", ["build"]),
            ("a unit's text changed", touch_unit, "Product", ["build"]),
            ("one more generated unit", add_unit, "Product", ["configure", "build"]),
            ("the same again", None, "Product", ["build"]),
            ("another executable name", None, "Other", ["configure", "build"]),
            ("the cache gone", drop_cache, "Other", ["configure", "build"]),
        ]
        for name, change, exe, want in steps:
            with self.subTest(name):
                if change:
                    change()
                if exe == "Other":  # the stand-in always builds "Product"
                    open(os.path.join(self.build, "Other"), "w").close()
                rc, calls, out = self.rebuild(exe)
                self.assertEqual(rc, 0, out)
                self.assertEqual(calls, want, out)
                self.assertEqual("not configured again" in out, "configure" not in want)

    def test_a_failed_configure_is_run_again_next_time(self):
        with open(self.cmake, "a") as f:
            f.write("if a[0] != '--build' and os.environ.get('FAIL_CONFIGURE'):\n    sys.exit(1)\n")
        self.assertEqual(self.rebuild()[:2], (0, ["configure", "build"]))
        open(os.path.join(self.root, "generated/GAME_code_01.cpp"), "w").close()
        self.assertEqual(self.rebuild(FAIL_CONFIGURE="1")[:2], (1, ["configure"]))
        # The cache is there and the unit list is as it was then, but that configure failed.
        os.unlink(os.path.join(self.root, "generated/GAME_code_01.cpp"))
        self.assertEqual(self.rebuild()[:2], (0, ["configure", "build"]))


class GenerateAgain(unittest.TestCase):
    """generate_exe over its own earlier output: equal units keep their files, a unit no longer
    written is removed, a changed one is replaced."""

    @staticmethod
    def exe(words):
        return b"".join(w.to_bytes(4, "little") for w in words)

    def generate(self, out, text, units):
        class Quiet:
            def phase(self, *a):
                pass

            def log(self, *a):
                pass

        kp.generate_exe(0x80010000, 0x80010000, text, out, "GAME_dispatch.c", units, Quiet(), "GAME.EXE")
        return {n: os.stat(os.path.join(out, n)) for n in sorted(os.listdir(out))}

    def test_unchanged_units_keep_their_files(self):
        jr_ra, nop = 0x03E00008, 0
        jal_0x80010010, addiu_v0 = 0x0C004004, 0x24020001
        text = self.exe([jal_0x80010010, nop, jr_ra, nop, addiu_v0, jr_ra, nop])
        with tempfile.TemporaryDirectory() as out:
            first = self.generate(out, text, 2)
            self.assertEqual(list(first), ["GAME_code_00.cpp", "GAME_code_01.cpp", "GAME_dispatch.c"])
            again = self.generate(out, text, 2)
            for name, st in first.items():
                self.assertEqual((again[name].st_ino, again[name].st_mtime_ns), (st.st_ino, st.st_mtime_ns), name)
            fewer = self.generate(out, text, 1)
            self.assertEqual(list(fewer), ["GAME_code_00.cpp", "GAME_dispatch.c"])
            changed = self.generate(out, self.exe([jal_0x80010010, nop, jr_ra, nop, 0x24020002, jr_ra, nop]), 1)
            self.assertNotEqual(changed["GAME_code_00.cpp"].st_ino, fewer["GAME_code_00.cpp"].st_ino)
            self.assertEqual(changed["GAME_dispatch.c"].st_ino, fewer["GAME_dispatch.c"].st_ino)
            self.assertEqual([n for n in os.listdir(out) if ".kvtmp-" in n], [])


if __name__ == "__main__":
    unittest.main()
