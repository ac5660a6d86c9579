"""The tool's rebuild and generate as a second run finds them: cmake configures again only when the
configuration or the list of generated units changed, and generate leaves units it would write
the same untouched (so the build compiles only what changed). The game's code in units that
compile side by side, and the progress both report as the launcher shows it."""
import contextlib
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

CLI = os.environ["KESTROVAN_CLI"]
sys.path.insert(0, os.path.dirname(CLI))
import kestrovan_cli as kc  # noqa: E402
import kestrovan_project as kp  # noqa: E402

# The stand-in cmake (its orders are in its own text).
STANDIN_CMAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_cmake.py")


class Quiet:
    """Progress for the tool's functions called in process: nothing is said."""

    def phase(self, *a):
        pass

    def stage(self, *a):
        pass

    def step(self, *a):
        pass

    def log(self, *a):
        pass


GCC = "#!/bin/sh\necho 'c++ (Debian 12.2.0-14) 12.2.0'\necho 'Copyright (C) 2022 Free Software Foundation, Inc.'\n"
OTHER = "#!/bin/sh\necho 'xcc 1.0'\n"


class FakeTools(unittest.TestCase):
    """A project with empty generated sources, the stand-in cmake and compilers."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.root, self.build, self.log = os.path.join(d, "project"), os.path.join(d, "build"), os.path.join(d, "log")
        for rel in ("generated/GAME_dispatch.c", "generated/GAME_code_00.cpp", "kestrovan/generated/OpenBIOS_dispatch.c",
                    "game.toml", "game.cue"):
            os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
            open(os.path.join(self.root, rel), "w").close()
        self.cmake = STANDIN_CMAKE
        self.gcc, self.other = self.script("c++", GCC), self.script("xcc", OTHER)

    def script(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text.replace("%(python)s", sys.executable))
        os.chmod(path, stat.S_IRWXU)
        return path

    def tearDown(self):
        self.tmp.cleanup()



class Rebuild(FakeTools):
    def run_tool(self, *extra, exe="Product", **env):
        env = dict(os.environ, **dict(dict(CMAKE=self.cmake, FAKE_CMAKE_LOG=self.log, FAKE_CXX=self.gcc,
                                           DEPS_PREFIX=os.path.join(self.tmp.name, "no-deps")), **env))
        env = {k: v for k, v in env.items() if v is not None}
        open(self.log, "w").close()
        p = subprocess.run([sys.executable, CLI, "rebuild", "--project-root", self.root, "--build-dir", self.build,
                            "--target", "product", "--exe-basename", exe, "--json-progress", *extra],
                           env=env, capture_output=True, text=True)
        with open(self.log) as f:
            return p.returncode, [json.loads(line) for line in f], p.stdout

    def rebuild(self, exe="Product", **env):
        rc, calls, out = self.run_tool(exe=exe, **env)
        return rc, ["build" if c[1] == "--build" else "configure" for c in calls], out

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

    def test_the_dependency_environment_is_read_without_sourcing_it(self):
        # The install step's env.sh puts its prefix first in the search paths; here the prefix
        # holds the only cmake, which records the CMAKE_PREFIX_PATH it was run with.
        prefix = os.path.join(self.tmp.name, "deps", "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        seen = os.path.join(self.tmp.name, "seen")
        self.script(os.path.join(prefix, "bin", "cmake"),
                    '#!/bin/sh\necho "$CMAKE_PREFIX_PATH" >> %s\nexec %s "$@"\n' % (seen, self.cmake))
        with open(os.path.join(prefix, "env.sh"), "w") as f:
            f.write('export CMAKE_PREFIX_PATH="%s${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"\n'
                    'export PATH="%s/bin:$PATH"\n' % (prefix, prefix))
        rc, calls, out = self.rebuild(CMAKE=None, CMAKE_PREFIX_PATH=None, DEPS_PREFIX=prefix)
        self.assertEqual(rc, 0, out)
        self.assertEqual(calls, ["configure", "build"])
        with open(seen) as f:
            self.assertEqual(f.read().split(), [prefix, prefix])
        self.assertIn("dependency environment: %s/env.sh (CMAKE_PREFIX_PATH, PATH)" % prefix, out)
        # An env.sh that fails stops the rebuild with a message.
        with open(os.path.join(prefix, "env.sh"), "a") as f:
            f.write("false\n")
        rc, calls, out = self.rebuild(CMAKE=None, DEPS_PREFIX=prefix)
        self.assertEqual((rc, calls), (1, []))
        self.assertIn("reading %s/env.sh failed" % prefix, out)

    def test_where_the_dependency_environment_is_looked_for(self):
        home = os.path.expanduser("~")
        cases = [
            ({"DEPS_PREFIX": "/p", "DEPS_ROOT": "/r", "XDG_CACHE_HOME": "/x"}, "/p/env.sh"),
            ({"DEPS_PREFIX": "", "DEPS_ROOT": "/r", "XDG_CACHE_HOME": "/x"}, "/r/prefix/env.sh"),
            ({"DEPS_PREFIX": "", "DEPS_ROOT": "", "XDG_CACHE_HOME": "/x"}, "/x/kestrovan-deps/prefix/env.sh"),
            ({"DEPS_PREFIX": "", "DEPS_ROOT": "", "XDG_CACHE_HOME": ""}, home + "/.cache/kestrovan-deps/prefix/env.sh"),
        ]
        for env, want in cases:
            with self.subTest(want), mock.patch.dict(os.environ, env):
                self.assertEqual(kp.deps_env_path(), want)

    def test_a_failed_configure_is_run_again_next_time(self):
        self.assertEqual(self.rebuild()[:2], (0, ["configure", "build"]))
        open(os.path.join(self.root, "generated/GAME_code_01.cpp"), "w").close()
        self.assertEqual(self.rebuild(FAKE_FAIL_CONFIGURE="1")[:2], (1, ["configure"]))
        # The cache is there and the unit list is as it was then, but that configure failed.
        os.unlink(os.path.join(self.root, "generated/GAME_code_01.cpp"))
        self.assertEqual(self.rebuild()[:2], (0, ["configure", "build"]))


class ProfileGuided(Rebuild):
    """rebuild --force-pgo: an instrumented build, a training run of it on the disc, the build with
    the profile, all in the product's build folder but each linked under a name of its own; the
    product's own file is replaced only at the end."""

    def setUp(self):
        super().setUp()
        self.disc = make_disc(os.path.join(self.root, "game.iso"))
        with open(os.path.join(self.root, "game.toml"), "w") as f:
            f.write('[game]\nexe = "GAME.EXE"\n')

    def pgo(self, *extra, disc=None, **env):
        return self.run_tool("--config", os.path.join(self.root, "game.toml"), "--disc", disc or self.disc,
                             "--force-pgo", "--pgo-video", *extra, **env)

    @staticmethod
    def defined(call, name):
        return [x for x in call if x.startswith("-D%s=" % name)][0].split("=", 1)[1]

    def flags(self, call):
        return self.defined(call, "KESTROVAN_PGO_FLAGS")

    def test_instrument_train_and_build_with_the_profile(self):
        profile = self.build + "-profile"
        for name, env in (("the run ends by itself", {}),
                          ("the run is asked to exit", {"FAKE_RUNS_ON": "1", "KESTROVAN_PGO_TRAIN_SECONDS": "1"})):
            with self.subTest(name):
                rc, calls, out = self.pgo(**env)
                self.assertEqual(rc, 0, out)
                kinds = [c[0] if c[0] == "product" else "build" if c[1] == "--build" else "configure" for c in calls]
                # A new build folder is configured first, for its compiler.
                self.assertEqual(kinds, ["configure"] * (name == "the run ends by itself") +
                                 ["configure", "build", "product", "configure", "build"])
                # -pthread, not -fprofile-update: the compiler cache refuses the latter.
                self.assertEqual(self.flags(calls[-5]), "-fprofile-generate=%s -pthread" % profile)
                self.assertEqual(self.defined(calls[-5], "KESTROVAN_PRODUCT_EXE"), "Product-instrumented")
                self.assertEqual(self.flags(calls[-2]),
                                 "-fprofile-use=%s -fprofile-partial-training -Wno-missing-profile" % profile)
                self.assertEqual(self.defined(calls[-2], "KESTROVAN_PRODUCT_EXE"), "Product-profiled")
                run = calls[-3]
                self.assertEqual(run[1], self.root)
                self.assertEqual(run[2:], ["--headless", "--game", os.path.join(self.root, "game.toml"), "--disc",
                                           self.disc, "--memcard-dir",
                                           os.path.join(profile, "memcards")])
                self.assertTrue(os.path.isfile(os.path.join(profile, "main.gcda")))
                self.assertIn('"phase":"train"', out)
                # The build with the profile is the product now; neither stage's executable stays.
                with open(os.path.join(self.build, "Product")) as f:
                    self.assertIn("-fprofile-use=", f.read())
                self.assertEqual(sorted(n for n in os.listdir(self.build) if n.startswith("Product")), ["Product"])
        # A plain rebuild afterwards configures the profile flags away.
        rc, calls, _ = self.run_tool("--no-pgo")
        self.assertEqual(rc, 0)
        self.assertEqual(self.flags(calls[0]), "")

    def test_refusals_name_what_is_wrong(self):
        profile = self.build + "-profile"
        toml = os.path.join(self.root, "game.toml")

        def no_disc():
            os.unlink(self.disc)

        def other_game():
            make_disc(os.path.join(self.tmp.name, "other.iso"), boot="OTHER.EXE")

        def locked_profile():
            # A file the tool cannot remove (root too): an earlier job's profile made immutable.
            os.makedirs(profile, exist_ok=True)
            open(os.path.join(profile, "old.gcda"), "w").close()
            if subprocess.run(["chattr", "+i", os.path.join(profile, "old.gcda")], capture_output=True).returncode:
                self.skipTest("chattr +i is not supported here")
            unlock.append(os.path.join(profile, "old.gcda"))

        # A failed start names its fault in a titled notice, then ends on a generic line.
        not_found = ('Disc Image Not Found: The cue sheet "game.cue" references files that are not next to it: '
                     '"game.bin".')
        failed_start = "|".join(["kestrovan: main() entered", not_found, "", "Selected path:", "/discs/game.cue",
                                 "kestrovan: no disc image selected; exiting."])
        unwritten = "profiling:%s/main.gcda:Cannot open" % profile  # as the profile's writer says it
        log = os.path.join(profile, "training.log")
        # (case, change before, --disc (None: none given), orders, exit status, what the refusal
        # says, whether anything was built)
        cases = [
            ("a training run that fails", None, self.disc, {"FAKE_TRAINING_STATUS": "1",
                                                            "FAKE_TRAINING_SAYS": failed_start}, 1,
             "the training run failed (exit status 1): %s; its log: %s" % (not_found, log), True),
            ("a training run that fails, its log naming no fault", None, self.disc,
             {"FAKE_TRAINING_STATUS": "1", "FAKE_TRAINING_SAYS": "kestrovan: main() entered|kestrovan: exiting."}, 1,
             "the training run failed (exit status 1): kestrovan: exiting.; its log: %s" % log, True),
            ("a training run that fails silently", None, self.disc, {"FAKE_TRAINING_STATUS": "1"}, 1,
             "the training run failed (exit status 1); its log: %s" % log, True),
            ("a training run that leaves no profile", None, self.disc,
             {"FAKE_NO_PROFILE": "1", "FAKE_TRAINING_SAYS": "kestrovan: main() entered|" + unwritten}, 1,
             "the training run left no profile in %s: %s; its log: %s" % (profile, unwritten, log), True),
            ("no --disc", None, None, {}, 1, "profile training needs the game's disc: --disc was not given", False),
            ("a disc that is not there", no_disc, self.disc, {}, 1,
             "profile training needs the game's disc: %s is not a file" % self.disc, False),
            ("a file that is no disc", None, toml, {}, 1,
             "profile training needs the game's disc: %s cannot be read as one: " % toml, False),
            ("another game's disc", other_game, os.path.join(self.tmp.name, "other.iso"), {}, 3,
             "disc verification failed: %s is not the game's disc: the disc boots OTHER.EXE, game.toml expects "
             "GAME.EXE" % os.path.join(self.tmp.name, "other.iso"), False),
            ("a profile folder that cannot be emptied", locked_profile, self.disc, {}, 1,
             "the profile folder %s cannot be used: cannot remove %s/old.gcda: Operation not permitted"
             % (profile, profile), False),
        ]
        unlock = []
        for name, change, disc, env, status, said, built in cases:
            with self.subTest(name), contextlib.ExitStack() as undo:
                undo.callback(lambda: [subprocess.run(["chattr", "-i", p]) for p in unlock])
                if not os.path.exists(self.disc):
                    make_disc(self.disc)
                self.assertEqual(self.run_tool("--no-pgo")[0], 0)
                with open(os.path.join(self.build, "Product"), "rb") as f:
                    before = f.read()
                if change:
                    change()
                if disc:
                    rc, calls, out = self.pgo(disc=disc, **env)
                else:
                    rc, calls, out = self.run_tool("--force-pgo", **env)
                self.assertEqual(rc, status, out)
                errors = [json.loads(line)["message"] for line in out.splitlines()
                          if line.startswith('{"event":"error"')]
                self.assertEqual(len(errors), 1, out)
                self.assertIn(said, errors[0])
                self.assertNotIn('"Training done"', out)  # said only of a run whose profile is there
                self.assertEqual(any(c[0] == "cmake" and c[1] == "--build" for c in calls), built, calls)
                self.assertFalse(any(self.flags(c).startswith("-fprofile-use") for c in calls
                                     if c[0] == "cmake" and c[1] != "--build"))
                with open(os.path.join(self.build, "Product"), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(n for n in os.listdir(self.build) if n.startswith("Product")), ["Product"])

    @staticmethod
    def running(pid):
        """Not ended (a zombie has)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (OSError, IndexError):
            return False

    def test_a_job_ended_part_way_ends_what_it_started_and_says_so(self):
        # The tool run as from a shell: no supervisor ends what it leaves behind.
        pids = os.path.join(self.tmp.name, "pids")
        cases = [
            ("SIGTERM during training", "train", "TERM", 143),
            ("SIGHUP during training", "train", "HUP", 129),
            ("SIGINT during the build with the profile", "use-build", "INT", 130),
        ]
        for name, when, sig, status in cases:
            with self.subTest(name):
                self.assertEqual(self.run_tool("--no-pgo")[0], 0)
                product = os.path.join(self.build, "Product")
                with open(product, "rb") as f:
                    before = f.read()
                # Dated an hour back: a product written again by the job has another time, however
                # soon after the build it is written.
                built_at = os.stat(product).st_mtime_ns - 3600 * 10**9
                os.utime(product, ns=(built_at, built_at))
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(pids)
                rc, _, out = self.pgo(FAKE_END_TOOL=when, FAKE_END_SIGNAL=sig, FAKE_PIDS=pids)
                with open(pids) as f:
                    listed = [(kind, int(pid)) for kind, pid in (line.split() for line in f)]
                left = []
                for kind, pid in listed:
                    for _ in range(600):  # a hang limit: they were ended before the tool left
                        if not self.running(pid):
                            break
                        time.sleep(0.1)
                    if self.running(pid):
                        os.kill(pid, signal.SIGKILL)
                        left.append("%s %d" % (kind, pid))
                self.assertEqual((len(listed), left), (2, []), "outlived the tool")
                self.assertEqual(rc, status, out)
                self.assertIn("ended by SIG%s before the build was done; the product is as it was" % sig, out)
                with open(product, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(os.stat(product).st_mtime_ns, built_at)

    def test_a_compiler_without_profiles_builds_without_them(self):
        rc, calls, out = self.pgo(FAKE_CXX=self.other)
        self.assertEqual(rc, 0, out)
        self.assertIn("not available with %s" % self.other, out)
        self.assertEqual({self.flags(c) for c in calls if c[0] == "cmake" and c[1] != "--build"}, {""})


class ProfileFlags(unittest.TestCase):
    """The product's real CMake files configured for each stage of a profile-guided build: the
    profile flags reach the game's units and the code that runs while the game plays, while the
    cold code keeps the plain build's compile command, so that its objects are neither compiled
    again in the product's build folder nor looked up anew in the compiler cache."""

    def commands(self, build, root, flags):
        src = os.path.dirname(os.path.dirname(os.path.abspath(CLI)))
        p = subprocess.run([shutil.which("cmake"), "-S", src, "-B", build, "-G", "Ninja", "-DKESTROVAN_TESTS=OFF",
                            "-DKESTROVAN_PRODUCT_ROOT=" + root, "-DKESTROVAN_PRODUCT_TARGET=product",
                            "-DKESTROVAN_PRODUCT_EXE=Product", "-DKESTROVAN_PGO_FLAGS=" + flags],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr[-2000:])
        with open(os.path.join(build, "compile_commands.json")) as f:
            return {re.search(r" -o (\S+)", c["command"]).group(1): c["command"] for c in json.load(f)}

    def test_hot_code_takes_the_profile_flags_and_cold_code_keeps_its_command(self):
        kp.load_deps_env(Quiet())
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "project")
            os.makedirs(os.path.join(root, "generated"))
            with open(os.path.join(root, "generated", "GAME_code_00.cpp"), "w") as f:
                f.write("void game_unit() {}\n")
            plain = self.commands(os.path.join(tmp, "build"), root, "")
            stages = {"instrumented": "-fprofile-generate=%s/profile -pthread" % tmp,
                      "with the profile": "-fprofile-use=%s/profile -fprofile-partial-training" % tmp}
            for stage, flags in stages.items():
                with self.subTest(stage):
                    pgo = self.commands(os.path.join(tmp, "build"), root, flags)
                    self.assertEqual(set(pgo), set(plain))
                    # (object, takes the flags): the game's unit, the emulation's hot paths, the
                    # product's entry point; settings, the launcher's view, the build driver.
                    for end, hot in (("/GAME_code_00.cpp.o", True), ("kv_core.dir/dirty_ram_interp_run.cpp.o", True),
                                     ("kv_core.dir/memory.cpp.o", True), ("kv_gpu.dir/gpu.cpp.o", True),
                                     ("product.dir/main.cpp.o", True), ("kv_config.dir/config_loader.cpp.o", False),
                                     ("kv_launcher.dir/launcher_imgui.cpp.o", False),
                                     ("kv_codegen.dir/codegen_jobs.cpp.o", False)):
                        [obj] = [o for o in pgo if o.endswith(end)]
                        self.assertEqual(flags in pgo[obj], hot, obj)
                        if not hot:
                            self.assertEqual(pgo[obj], plain[obj], obj)
                    self.assertGreater(sum(flags in c for c in pgo.values()), len(pgo) // 2)


class GenerateAgain(unittest.TestCase):
    """generate_exe over its own earlier output: equal units keep their files, a unit no longer
    written is removed, a changed one is replaced."""

    @staticmethod
    def exe(words):
        return b"".join(w.to_bytes(4, "little") for w in words)

    def generate(self, out, text, unit_bytes):
        kp.generate_exe(0x80010000, 0x80010000, text, out, "GAME_dispatch.c", Quiet(), "GAME.EXE",
                        unit_bytes=unit_bytes)
        return {n: os.stat(os.path.join(out, n)) for n in sorted(os.listdir(out))}

    def test_unchanged_units_keep_their_files(self):
        jr_ra, nop = 0x03E00008, 0
        jal_0x80010010, addiu_v0 = 0x0C004004, 0x24020001
        text = self.exe([jal_0x80010010, nop, jr_ra, nop, addiu_v0, jr_ra, nop])
        one_each, all_in_one = 1, 1 << 20
        with tempfile.TemporaryDirectory() as out:
            first = self.generate(out, text, one_each)
            self.assertEqual(list(first), ["GAME_code_00.cpp", "GAME_code_01.cpp", "GAME_dispatch.c"])
            # Dated an hour back: a unit written again has another time, however soon it is written.
            for name, st in first.items():
                os.utime(os.path.join(out, name), ns=(st.st_atime_ns, st.st_mtime_ns - 3600 * 10**9))
            first = {n: os.stat(os.path.join(out, n)) for n in first}
            again = self.generate(out, text, one_each)
            for name, st in first.items():
                self.assertEqual((again[name].st_ino, again[name].st_mtime_ns), (st.st_ino, st.st_mtime_ns), name)
            fewer = self.generate(out, text, all_in_one)
            self.assertEqual(list(fewer), ["GAME_code_00.cpp", "GAME_dispatch.c"])
            changed = self.generate(out, self.exe([jal_0x80010010, nop, jr_ra, nop, 0x24020002, jr_ra, nop]),
                                    all_in_one)
            self.assertNotEqual(changed["GAME_code_00.cpp"].st_ino, fewer["GAME_code_00.cpp"].st_ino)
            self.assertEqual(changed["GAME_dispatch.c"].st_ino, fewer["GAME_dispatch.c"].st_ino)
            self.assertEqual([n for n in os.listdir(out) if ".kvtmp-" in n], [])

    def test_gte_words_compile_whatever_else_names_their_registers(self):
        # lwc2 $0,0(a0); mtc2 a1,$1; swc2 $2,8(a2); ctc2 a3,$3; jr ra; nop: the GTE words are the
        # only ones naming a0..a3, whose locals the compiled function still needs.
        text = self.exe([0xC8800000, 0x48850800, 0xE8C20008, 0x48C71800, 0x03E00008, 0])
        runtime = os.path.join(os.path.dirname(os.path.abspath(CLI)), "..", "runtime")
        with tempfile.TemporaryDirectory() as out:
            self.generate(out, text, kp.GAME_UNIT_BYTES)
            for name in ("GAME_code_00.cpp", "GAME_dispatch.c"):
                p = subprocess.run(["c++", "-std=c++20", "-fsyntax-only", "-w", "-x", "c++", "-I", runtime,
                                    os.path.join(out, name)], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr[-2000:])


def words(ws):
    return b"".join(w.to_bytes(4, "little") for w in ws)


def chain_of_functions(count):
    """count functions of four words at 0x80010000 + 16 n, each calling the next (the last returns)."""
    jr_ra, nop = 0x03E00008, 0
    text = []
    for n in range(count):
        jal_next = 0x0C000000 | ((0x80010000 + 16 * (n + 1)) >> 2 & 0x3FFFFFF)
        text += [jal_next, nop, jr_ra, nop] if n + 1 < count else [0x24020001, jr_ra, nop, nop]
    return words(text)


def make_disc(path, boot="GAME.EXE"):
    """An ISO 9660 disc whose SYSTEM.CNF boots a PS-X EXE of three functions named boot."""
    tree = path + ".tree"
    os.makedirs(tree)
    with open(os.path.join(tree, "SYSTEM.CNF"), "w") as f:
        f.write("BOOT = cdrom:\\%s;1\r\n" % boot)
    text = chain_of_functions(3)
    with open(os.path.join(tree, boot), "wb") as f:
        f.write(kc.build_exe(0x80010000, [(0x80010000, text, len(text))], {}))
    subprocess.run(["genisoimage", "-quiet", "-o", path, tree], check=True)
    shutil.rmtree(tree)
    return path


class DiscRefusals(FakeTools):
    """generate --disc refuses a disc that is not game.toml's with exit status 3, and names on stderr
    the boot executable the disc names and the one game.toml expects, whatever differs."""

    def test_each_refusal_names_the_boot_executable_found_and_expected(self):
        here = make_disc(os.path.join(self.tmp.name, "game.iso"))
        other = make_disc(os.path.join(self.tmp.name, "other.iso"), boot="OTHER.EXE")
        cases = [
            ("another boot executable", other, 'exe = "GAME.EXE"', None,
             "the disc boots OTHER.EXE, game.toml expects GAME.EXE"),
            ("another entry point", here, 'exe = "GAME.EXE"\nentry_pc = "0x80012345"', None,
             "the disc boots GAME.EXE, game.toml expects GAME.EXE, but the boot EXE's entry_pc is 0x80010000, "
             "game.toml expects 0x80012345"),
            ("other bytes than the copy beside game.toml", here, 'exe = "GAME.EXE"', b"another dump",
             "the disc boots GAME.EXE, game.toml expects GAME.EXE, but the boot EXE differs from GAME.EXE"),
            ("no exe named", here, 'load_address = "0x80020000"', None,
             "the disc boots GAME.EXE, game.toml names no exe, but the boot EXE's load_address is 0x80010000, "
             "game.toml expects 0x80020000"),
        ]
        for name, disc, game, copy, said in cases:
            with self.subTest(name):
                with open(os.path.join(self.root, "game.toml"), "w") as f:
                    f.write("[game]\n%s\n" % game)
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(self.root, "GAME.EXE"))
                if copy:
                    with open(os.path.join(self.root, "GAME.EXE"), "wb") as f:
                        f.write(copy)
                p = subprocess.run([sys.executable, CLI, "generate", "--project-root", self.root, "--disc", disc,
                                    "--gen-marker", "NEW_dispatch.c", "--json-progress"], capture_output=True, text=True)
                self.assertEqual(p.returncode, 3, p.stdout + p.stderr)
                self.assertEqual(p.stderr, "kestrovan_cli: error: disc verification failed: %s\n" % said)
                self.assertFalse(os.path.exists(os.path.join(self.root, "generated", "NEW_dispatch.c")))


class GameUnits(unittest.TestCase):
    """The executable's functions go into units of a bounded size, in address order: whatever the
    bound, each function is in exactly one unit with the same text, the dispatch source is the
    same, and every unit compiles on its own."""

    @staticmethod
    def generate(out, text, unit_bytes):
        """The units' names, (declared functions, text after the declarations) of each, the dispatch."""
        kp.generate_exe(0x80010000, 0x80010000, text, out, "GAME_dispatch.c", Quiet(), "GAME.EXE",
                        unit_bytes=unit_bytes)
        units = sorted(n for n in os.listdir(out) if n.startswith("GAME_code_"))
        parts = []
        for name in units:
            with open(os.path.join(out, name)) as f:
                head, body = f.read().split(";\n\n", 1)  # the prelude has no ";"
            parts.append((re.findall(r"^void (\w+)\(CPUState\* cpu\)$", head.replace(";", ""), re.M), body))
        with open(os.path.join(out, "GAME_dispatch.c")) as f:
            return units, parts, f.read()

    def test_every_function_once_in_bounded_units_that_compile(self):
        text = chain_of_functions(6)
        runtime = os.path.join(os.path.dirname(os.path.abspath(CLI)), "..", "runtime")
        defined = re.compile(r"^void (GAME_func_[0-9A-F]{8})\(CPUState\* cpu\) \{$", re.M)
        with tempfile.TemporaryDirectory() as tmp:
            _, [(names, whole)], dispatch = self.generate(os.path.join(tmp, "whole"), text, 1 << 20)
            self.assertEqual(len(names), 6)
            for name, cap, counts in (("one function a unit", 1, {6}), ("a few a unit", len(whole) // 3, {3, 4, 5}),
                                      ("all in one", 1 << 20, {1})):
                with self.subTest(name):
                    out = os.path.join(tmp, str(cap))
                    units, parts, again = self.generate(out, text, cap)
                    self.assertIn(len(units), counts)
                    self.assertEqual(again, dispatch)
                    self.assertEqual("".join(body for _, body in parts), whole)
                    for declared, body in parts:
                        self.assertEqual(declared, defined.findall(body))
                        self.assertTrue(len(declared) == 1 or len(body) <= cap, (len(declared), len(body)))
                    for unit in units:
                        p = subprocess.run(["c++", "-std=c++20", "-fsyntax-only", "-w", "-x", "c++", "-I",
                                            runtime, os.path.join(out, unit)], capture_output=True, text=True)
                        self.assertEqual(p.returncode, 0, p.stderr[-2000:])


class BuildWeights(unittest.TestCase):
    """The build's fraction counts a generated unit as the steps its size is worth, so that the
    bar does not stand near its end while the units compile after the runtime's objects."""

    def fractions(self, lines, root=None):
        seen = []

        class Steps(Quiet):
            def step(self, text, fraction):
                seen.append((text, round(fraction, 4)))
        argv = [sys.executable, "-c", "import sys; print(sys.argv[1])", "\n".join(lines)]
        kp.run_build_step(argv, Steps(), 0.0, 1.0, "build", kp.unit_weights(root) if root else None)
        return seen

    def test_units_weigh_their_size(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "generated"))
            with open(os.path.join(root, "generated", "G_code_00.cpp"), "w") as f:
                f.write("x" * (10 * kp.UNIT_BYTES_PER_STEP))
            with open(os.path.join(root, "generated", "G_dispatch.c"), "w") as f:
                f.write("x")
            lines = ["[0/2] Re-checking globbed directories...", "[1/4] Building CXX object r/a.cpp.o",
                     "[2/4] Building CXX object r/b.cpp.o",
                     "[3/4] Building CXX object runtime/game/CMakeFiles/kv_game.dir" + root + "/generated/G_code_00.cpp.o",
                     "[4/4] Linking CXX executable Product"]
            # 4 steps, the unit worth 10: 13 in all.
            self.assertEqual([f for _, f in self.fractions(lines, root)][1:],
                             [round(1 / 13, 4), round(2 / 13, 4), round(12 / 13, 4), 1.0])
            self.assertEqual([t for t, _ in self.fractions(lines, root)][1:],
                             ["build 1/4", "build 2/4", "build 3/4", "build 4/4"])
            # Without the units (a build folder of a tree that wrote none), every step counts one.
            self.assertEqual([f for _, f in self.fractions(lines)][1:], [0.25, 0.5, 0.75, 1.0])
            # A build that makes fewer units than there are still ends at its end.
            self.assertEqual(self.fractions(["[1/2] Building CXX object r/a.cpp.o", "[2/2] Linking P"], root)[-1][1],
                             1.0)


ELAPSED = r", \d+:\d\d elapsed$"


class JobProgress(FakeTools):
    """The fraction the tool reports within one job of the launcher never goes back: it starts at
    or above what the launcher reported before running it (Generate 0.02, or 0.03 after recording a
    disc set; rebuild 0.05) and rises to 1. Long stages carry their step and the time so far, and
    are said again while the build is silent."""

    GENERATE_OPENS, REBUILD_OPENS = 0.03, 0.05

    def assert_rises(self, phases, opening):
        pcts = [e["pct"] for e in phases]
        self.assertGreaterEqual(pcts[0], opening)
        self.assertEqual(pcts, sorted(pcts), [(e["pct"], e["message"]) for e in phases])
        self.assertEqual(pcts[-1], 1.0)

    def test_generate(self):
        iso = make_disc(os.path.join(self.tmp.name, "game.iso"))
        # A BIOS image of two functions that return at once: the BIOS stage stays short.
        bios = bytearray(0x80000)
        for at in (0, 0x180):
            bios[at:at + 8] = struct.pack("<II", 0x03E00008, 0)
        os.makedirs(os.path.join(self.root, "bios"))
        with open(os.path.join(self.root, "bios", "openbios.bin"), "wb") as f:
            f.write(bios)
        with open(os.path.join(self.root, "game.toml"), "w") as f:
            f.write('[game]\nexe = "GAME.EXE"\n')
        env = {k: v for k, v in os.environ.items() if k != "KESTROVAN_OPENBIOS_BIN"}
        p = subprocess.run([sys.executable, CLI, "generate", "--project-root", self.root, "--disc", iso,
                            "--gen-marker", "GAME_dispatch.c", "--json-progress"], env=env, capture_output=True,
                           text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        phases = [json.loads(line) for line in p.stdout.splitlines() if line.startswith('{"event":"phase"')]
        self.assert_rises(phases, self.GENERATE_OPENS)
        stages = [e for e in phases if e["phase"] in ("bios", "translate")]
        self.assertTrue(stages)
        for e in stages:
            self.assertRegex(e["message"], ELAPSED)
        self.assertIn("Translating 3 functions of GAME.EXE: unit 1/1, ", stages[-1]["message"])

    def test_rebuild(self):
        # Ninja checks CMake's build files first, as steps of their own: here the tree's CMake
        # files changed since the last configure, so CMake runs again and ninja starts over. The
        # first compile then takes long and prints nothing until it is done.
        release = os.path.join(self.tmp.name, "release")
        ninja = ["[0/2] Re-checking globbed directories...", "[1/2] Re-running CMake...", "-- Configuring done",
                 "[0/2] Re-checking globbed directories...", "[1/389] Building CXX object a.o", "WAIT",
                 "[2/389] Building CXX object b.o", "[389/389] Linking CXX executable Product"]
        env = dict(os.environ, CMAKE=self.cmake, FAKE_CMAKE_LOG=self.log, FAKE_CXX=self.gcc,
                   DEPS_PREFIX=os.path.join(self.tmp.name, "no-deps"), FAKE_NINJA="|".join(ninja),
                   FAKE_RELEASE=release, KESTROVAN_PROGRESS_TICK="0.05")
        # Should the tool say nothing while the compile runs, the build goes on after a minute.
        guard = threading.Timer(60, lambda: open(release, "w").close())
        guard.start()
        phases, silent = [], 0
        with subprocess.Popen([sys.executable, CLI, "rebuild", "--project-root", self.root, "--build-dir",
                               self.build, "--target", "product", "--exe-basename", "Product", "--json-progress"],
                              env=env, stdout=subprocess.PIPE, text=True) as proc:
            try:
                for line in proc.stdout:
                    if line.startswith('{"event":"phase"'):
                        phases.append(json.loads(line))
                        if phases[-1]["message"].startswith("Building Product: build 1/389,"):
                            silent += 1
                            if silent == 3:
                                open(release, "w").close()
            finally:
                guard.cancel()
        self.assertEqual(proc.returncode, 0)
        self.assert_rises(phases, self.REBUILD_OPENS)
        self.assertGreaterEqual(silent, 3, "the silent compile was not said again")
        during = [e["message"] for e in phases if "build 1/389" in e["message"]]
        for message in during:
            self.assertRegex(message, "^Building Product: build 1/389" + ELAPSED)
        self.assertTrue(any(e["phase"] == "configure" and re.search(ELAPSED, e["message"]) for e in phases))
        # CMake's own checks are said as such, not as steps of the build.
        self.assertTrue(any(e["message"].startswith("Building Product: build: checking the build files,")
                            for e in phases))


if __name__ == "__main__":
    unittest.main()
