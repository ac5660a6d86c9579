"""scripts/run.sh on a stand-in build: a copy of the script whose build step only leaves a mark,
and a build tree whose install writes a kestrovan that prints what it was given. What reaches the
program, the folder check before the build, and the player's mod selection put back byte for byte."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KESTROVAN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# What the stand-in program reports: its arguments one a line, its language, the mod selection it saw.
FAKE_KESTROVAN = """#!/bin/sh
for a in "$@"; do echo "arg:$a"; done
echo "lang:${PSX_LANG:-}"
if [ -f "$(dirname "$0")/mods/state.toml" ]; then echo "state:$(cat "$(dirname "$0")/mods/state.toml" | tr '\\n' '|')"; fi
"""


class RunScript(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kv-run-sh-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "run.sh"), os.path.join(self.root, "scripts", "run.sh"))
        self.built = os.path.join(self.tmp, "built")
        with open(os.path.join(self.root, "scripts", "build.sh"), "w") as f:
            f.write('#!/usr/bin/env bash\necho "$@" > "%s"\n' % self.built)
        self.build = os.path.join(self.tmp, "build")
        os.makedirs(self.build)
        program = os.path.join(self.tmp, "kestrovan.sh")
        with open(program, "w") as f:
            f.write(FAKE_KESTROVAN)
        with open(os.path.join(self.build, "cmake_install.cmake"), "w") as f:
            f.write('file(INSTALL "%s" DESTINATION "${CMAKE_INSTALL_PREFIX}" RENAME kestrovan '
                    'FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)\n' % program)
        self.home = os.path.join(self.tmp, "home")

    def run_script(self, args, display=None, home=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PSX_LANG")}
        env.update(KESTROVAN_BUILD_DIR=self.build, KESTROVAN_HOME=home or self.home)
        if display:
            env["DISPLAY"] = display
        return subprocess.run(["bash", os.path.join(self.root, "scripts", "run.sh")] + args, env=env,
                              capture_output=True, text=True, timeout=120)

    @staticmethod
    def args_of(out):
        return [line[4:] for line in out.splitlines() if line.startswith("arg:")]

    def test_arguments_add_to_the_demo_run(self):
        demo = ["--game", self.home + "/demo/game.toml", "--disc", self.home + "/demo/kvdemo.cue"]
        headless = ["--headless", "--no-launcher"]
        cases = [
            ("no arguments, no display: the demo headless", [], None, headless + demo),
            ("no arguments with a display: the launcher on the demo", [], ":99", demo),
            ("a renderer, no display: added to the headless demo", ["--renderer", "vulkan"], None,
             headless + demo + ["--renderer", "vulkan"]),
            ("a renderer with a display: added to the demo", ["--renderer", "opengl", "--no-launcher"], ":99",
             demo + ["--renderer", "opengl", "--no-launcher"]),
            ("a game of one's own: no demo", ["--game", "g.toml", "--disc", "d.cue"], ":99",
             ["--game", "g.toml", "--disc", "d.cue"]),
            ("only a disc of one's own: no demo game either", ["--disc", "d.cue"], None, headless + ["--disc", "d.cue"]),
        ]
        for meaning, args, display, want in cases:
            with self.subTest(meaning):
                r = self.run_script(args, display)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.args_of(r.stdout), want)
                self.assertIn("lang:\n", r.stdout)
                with open(self.built) as f:
                    self.assertEqual(f.read().split(), ["--target", "kestrovan_play"])

    def test_demo_mod_is_for_one_run_and_the_selection_comes_back_whole(self):
        mods = os.path.join(self.home, "mods")
        os.makedirs(mods)
        state = os.path.join(mods, "state.toml")
        mine = b'format_version = 2\n[[feature]]\npackage_id = "someone.else"\nid = "x"\nenabled = false\n'
        with open(state, "wb") as f:
            f.write(mine)
        r = self.run_script(["--demo-mod", "--no-launcher"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("lang:en\n", r.stdout)
        self.assertIn('package_id = "kestrovan.demo-wide"|id = "wide"|enabled = true', r.stdout)
        self.assertEqual(self.args_of(r.stdout)[:3], ["--headless", "--no-launcher", "--game"])
        self.assertEqual(self.args_of(r.stdout)[-1], "--no-launcher")
        with open(state, "rb") as f:
            self.assertEqual(f.read(), mine)
        self.assertEqual(sorted(os.listdir(mods)), ["state.toml"])

        os.remove(state)  # none before: none after
        r = self.run_script(["--demo-mod"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(state))

    def test_an_unwritable_folder_is_named_before_the_build(self):
        plain = os.path.join(self.tmp, "plain")
        with open(plain, "w") as f:
            f.write("x")
        readonly = os.path.join(self.tmp, "readonly")
        os.makedirs(readonly)
        os.chmod(readonly, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, readonly, stat.S_IRWXU)
        cases = [("a file in its place", plain), ("a folder one may not write", readonly),
                 ("a folder under a file", plain + "/kestrovan")]
        for meaning, home in cases:
            if meaning == "a folder one may not write" and os.geteuid() == 0:
                continue  # root writes anywhere
            with self.subTest(meaning):
                r = self.run_script([], home=home)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "run.sh: cannot write to the Kestrovan folder %s (set KESTROVAN_HOME "
                                           "to a writable folder)\n" % home)
                self.assertFalse(os.path.exists(self.built))
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
