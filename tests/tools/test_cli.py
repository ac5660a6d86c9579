"""kestrovan_cli.py generate: command line, progress lines, exit statuses and
the tables it writes for the real OpenBIOS image."""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

CLI = os.environ["KESTROVAN_CLI"]
IMAGE = os.environ["KESTROVAN_OPENBIOS_BIN"]
ELF = os.environ["KESTROVAN_OPENBIOS_ELF"]
OBJDUMP = os.environ.get("MIPSEL_OBJDUMP") or "mipsel-linux-gnu-objdump"
TMP = os.environ.get("KESTROVAN_TOOLS_TMP", "/tmp/kestrovan_tools_tmp")
EVENTS = {"phase", "log", "error", "result"}


def run(*args):
    p = subprocess.run([sys.executable, CLI] + list(args), capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def events(stdout):
    out = []
    for line in stdout.splitlines():
        if line.startswith("{"):
            ev = json.loads(line)
            assert ev["event"] in EVENTS, line
            out.append(ev)
    return out


def key_of(img):
    return img - 0xBFC1DFD4 if 0xBFC1E4D4 <= img < 0xBFC22B74 else img - 0xA0000000


def image_of(addr):
    phys = addr & 0x1FFFFFFF
    if phys < 0x800000:
        phys &= 0x1FFFFF
        if 0x500 <= phys < 0x4BA0:
            return 0xBFC1E4D4 + phys - 0x500
        if 0x30000 <= phys < 0x43D44:
            return 0xBFC0A500 + phys - 0x30000
        return None
    return 0xBFC00000 + phys - 0x1FC00000


class GenerateOpenBIOS(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(TMP, "openbios")
        shutil.rmtree(cls.out, ignore_errors=True)
        t0 = time.monotonic()
        cls.rc, cls.stdout, cls.stderr = run("generate", "--bios", IMAGE, "--out-dir", cls.out, "--json-progress")
        cls.seconds = time.monotonic() - t0
        with open(os.path.join(cls.out, "OpenBIOS_listing.json")) as f:
            cls.listing = json.load(f)
        cls.keys = [r[0] for r in cls.listing["rows"]]
        print("generation of the 512 KiB image: %.2f s" % cls.seconds, file=sys.stderr)

    def test_succeeds_with_progress_events_and_a_result(self):
        self.assertEqual(self.rc, 0, self.stderr)
        evs = events(self.stdout)
        self.assertTrue(all(line.startswith("{") for line in self.stdout.splitlines()))
        phases = [e for e in evs if e["event"] == "phase"]
        self.assertGreater(len(phases), 3)
        pcts = [e["pct"] for e in phases]
        self.assertEqual(pcts, sorted(pcts))
        self.assertEqual(pcts[-1], 1.0)
        result = evs[-1]
        self.assertEqual(result["event"], "result")
        self.assertEqual(result["rows"], len(self.keys))
        self.assertEqual(result["rows"], result["functions"] + result["resume_entries"])
        self.assertEqual(result["untranslatable"], 0)
        units = sorted(n for n in os.listdir(self.out) if n.startswith("OpenBIOS_code_"))
        self.assertEqual(len(units), 12)

    def test_dispatch_keys_strictly_increase(self):
        self.assertTrue(all(a < b for a, b in zip(self.keys, self.keys[1:])))

    def test_rows_for_entries_and_resume_points_with_their_key_forms(self):
        rows = dict((k, n) for k, n in self.listing["rows"])
        for f in self.listing["functions"]:
            self.assertEqual(rows[key_of(f["entry"])], "OpenBIOS_func_%08X" % key_of(f["entry"]))
            for r in f["resume"]:
                kernel = 0xBFC1E4D4 <= r < 0xBFC22B74
                self.assertEqual(key_of(r), r - (0xBFC1DFD4 if kernel else 0xA0000000))
                self.assertEqual(rows[key_of(r)], "OpenBIOS_func_%08X_cont_%08X" % (f["key"], r))

    def test_every_constant_target_return_address_and_fall_through_has_a_row(self):
        """Independent of the tool's decoder: read the targets from objdump's disassembly."""
        syms = subprocess.run([OBJDUMP, "-t", ELF], capture_output=True, text=True, check=True).stdout
        data = {"openbios_rom_info", "rom_atable", "rom_btable", "rom_ctable"}
        dis = subprocess.run([OBJDUMP, "-d", "-z", ELF], capture_output=True, text=True, check=True).stdout
        keys = set(self.keys)
        bodies = [(f["entry"], f["body_end"]) for f in self.listing["functions"]]
        sizes = {}
        for line in syms.splitlines():
            m = re.match(r"^([0-9a-f]+)\s.*\sF\s+\S+\s+([0-9a-f]+)\s+(\w+)$", line)
            if m:
                sizes[m.group(3)] = (int(m.group(1), 16), int(m.group(2), 16))
        missing, checked, current = [], 0, None
        for line in dis.splitlines():
            m = re.match(r"^([0-9a-f]+) <(\w+)>:", line)
            if m:
                current = m.group(2)
                continue
            m = re.match(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)\s*(.*)$", line)
            if not m or current in data or current.startswith("__"):
                continue
            addr, op, ops = int(m.group(1), 16), m.group(2), m.group(3)
            if current in sizes and not sizes[current][0] <= addr < sum(sizes[current]):
                continue  # data after the last function of a region
            if not any(lo <= (image_of(addr) or 0) < hi for lo, hi in bodies):
                continue  # code the compiler left unreachable
            wanted = []
            if op in ("j", "jal", "b", "bal") or op.startswith("b") and op not in ("break",):
                t = re.search(r"([0-9a-f]+) <", ops)
                if t:
                    wanted.append(int(t.group(1), 16))
            if op in ("jal", "jalr", "bnez", "beqz", "bne", "beq", "blez", "bgtz", "bltz", "bgez", "syscall"):
                wanted.append(addr + (4 if op == "syscall" else 8))
            for t in wanted:
                img = image_of(t)
                checked += 1
                if img is None or key_of(img) not in keys:
                    missing.append("%s %08x -> %08x" % (current, addr, t))
        self.assertGreater(checked, 200)
        self.assertEqual(missing, [])

    def test_kernel_bodies_sorted_and_contain_their_entry(self):
        bodies = self.listing["kernel_bodies"]
        self.assertGreater(len(bodies), 0)
        self.assertEqual([b[0] for b in bodies], sorted(b[0] for b in bodies))
        for entry, start, end in bodies:
            self.assertTrue(start <= entry < end, (entry, start, end))
            self.assertTrue(0x500 <= start and end <= 0x4BA0)
        kernel_keys = [k for k in self.keys if 0x500 <= k < 0x4BA0]
        self.assertEqual([b[0] for b in bodies], kernel_keys)

    def test_image_record_digests_match_the_image(self):
        with open(IMAGE, "rb") as f:
            data = f.read()
        with open(os.path.join(self.out, "OpenBIOS_tables.cpp")) as f:
            tables = f.read()
        words = sum(int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)) & 0xFFFFFFFF
        self.assertIn("0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0u, 524288u,", tables)
        self.assertIn("0x%08Xu, 0x%08Xu," % (zlib.crc32(data) & 0xFFFFFFFF, words), tables)
        self.assertIn('"%s", "OPENBIOS", 1,' % hashlib.sha256(data).hexdigest(), tables)

    def test_register_restore_routine_is_the_kernel_longjmp_only(self):
        self.assertEqual(len(self.listing["restore_routines"]), 1)
        self.assertTrue(0xBFC1E4D4 <= self.listing["restore_routines"][0] < 0xBFC22B74)

    def test_output_is_deterministic(self):
        other = os.path.join(TMP, "openbios_again")
        shutil.rmtree(other, ignore_errors=True)
        rc, _, err = run("generate", "--bios", IMAGE, "--out-dir", other)
        self.assertEqual(rc, 0, err)
        for name in sorted(os.listdir(self.out)):
            with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(other, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


class CommandLine(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP, exist_ok=True)

    def test_exit_statuses(self):
        short = os.path.join(TMP, "short.bin")
        with open(short, "wb") as f:
            f.write(b"\0" * 1000)
        cases = [
            ("image of the wrong size", ["generate", "--bios", short, "--out-dir", TMP, "--json-progress"], 1),
            ("missing image file", ["generate", "--bios", short + ".none", "--out-dir", TMP, "--json-progress"], 1),
            ("no --bios", ["generate", "--out-dir", TMP, "--json-progress"], 1),
            ("no output folder", ["generate", "--bios", IMAGE, "--json-progress"], 1),
            ("disc image missing", ["generate", "--bios", IMAGE, "--out-dir", TMP, "--disc", "x.cue",
                                        "--json-progress"], 1),
            ("unknown option", ["generate", "--bogus"], 2),
            ("no subcommand", [], 2),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                rc, out, err = run(*args)
                self.assertEqual(rc, status, err)
                if status == 1:
                    errs = [e for e in events(out) if e["event"] == "error"]
                    self.assertEqual(len(errs), 1)
                    self.assertTrue(errs[0]["message"])

    def test_help_describes_every_option(self):
        for command in ("generate", "rebuild", "shard", "mkexe"):
            with self.subTest(command):
                rc, out, err = run(command, "--help")
                self.assertEqual(rc, 0, err)
                lines = out.split("options:\n", 1)[1].splitlines()
                for n, line in enumerate(lines):
                    m = re.match(r"  (-\S+(?: \S+)?(?:, -\S+(?: \S+)?)*)(\s{2,}\S.*)?$", line)
                    if not m:
                        continue
                    described = m.group(2) or (n + 1 < len(lines) and re.match(r" {8,}\S", lines[n + 1]))
                    self.assertTrue(described, "%s %s has no help" % (command, m.group(1)))
        # generate says it also does a disc's boot executable; rebuild where it reads the
        # dependency environment.
        _, out, _ = run("generate", "--help")
        self.assertIn("boot executable", " ".join(out.split()))
        _, out, _ = run("rebuild", "--help")
        self.assertIn("kestrovan-deps}/prefix}/env.sh", out)

    def test_plain_output_without_json_progress(self):
        rc, out, _ = run("generate", "--bios", IMAGE, "--out-dir", os.path.join(TMP, "plain"))
        self.assertEqual(rc, 0)
        self.assertFalse(any(line.startswith("{") for line in out.splitlines()))

    def test_project_root_layout(self):
        root = os.path.join(TMP, "project")
        shutil.rmtree(root, ignore_errors=True)
        rc, _, err = run("generate", "--bios", IMAGE, "--project-root", root, "--units", "2")
        self.assertEqual(rc, 0, err)
        gen = os.path.join(root, "kestrovan", "generated")
        self.assertTrue(os.path.exists(os.path.join(gen, "OpenBIOS_tables.cpp")))
        self.assertTrue(os.path.exists(os.path.join(gen, "OpenBIOS_code_01.cpp")))


class FastLoops(unittest.TestCase):
    """Which loops get the form without load-delay bookkeeping: one block, in cached code, not at a
    function's entry, only words whose accesses are known when the round starts."""

    NOP, JR_RA = 0, 0x03E00008
    LW_T0_A0, ADDIU_A0_4, ADDIU_A1_M1, MOVE_V0 = 0x8C880000, 0x24840004, 0x24A5FFFF, 0x00001021
    LW_T0_M4_A0, MULT_A0_A1 = 0x8C88FFFC, 0x00850018

    @staticmethod
    def bne_a1(at, to):  # bne a1, zero from word index at to word index to
        return 0x14A00000 | ((to - at - 1) & 0xFFFF)

    def generated(self, placed):
        """placed: {ROM offset: words}; every offset is a function entry. Returns the C++ text."""
        rom = bytearray(0x80000)
        for off in (0, 0x180):
            rom[off:off + 8] = struct.pack("<II", self.JR_RA, self.NOP)
        for off, words in placed.items():
            rom[off:off + 4 * len(words)] = struct.pack("<%dI" % len(words), *words)
        out = os.path.join(TMP, "fast_loops")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        with open(os.path.join(out, "rom.bin"), "wb") as f:
            f.write(rom)
        seeds = []
        for off in placed:
            seeds += ["--seed", "0x%08X" % (0xBFC00000 + off)]
        rc, _, err = run("generate", "--bios", os.path.join(out, "rom.bin"), "--out-dir", out, "--units", "1", *seeds)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(out, "OpenBIOS_code_00.cpp")) as f:
            return f.read()

    def test_which_loops(self):
        b = self.bne_a1
        loop = [self.MOVE_V0, self.LW_T0_A0, self.ADDIU_A1_M1, b(3, 1), self.ADDIU_A0_4, self.JR_RA, self.NOP]
        kernel, shell, rom = 0x1E4D4, 0xA500, 0x400
        cases = [
            ("a load whose base changes after it", kernel, loop, True),
            ("the same in the shell's RAM copy", shell, loop, True),
            ("the same in ROM, run uncached", rom, loop, False),
            ("a base changed before its load", kernel,
             [self.MOVE_V0, self.ADDIU_A0_4, self.LW_T0_M4_A0, self.ADDIU_A1_M1, b(4, 1), self.NOP, self.JR_RA, self.NOP],
             False),
            ("a loop at the function's entry", kernel,
             [self.LW_T0_A0, self.ADDIU_A1_M1, b(2, 0), self.ADDIU_A0_4, self.JR_RA, self.NOP], False),
            ("a multiply in the round", kernel,
             [self.MOVE_V0, self.MULT_A0_A1, self.ADDIU_A1_M1, b(3, 1), self.NOP, self.JR_RA, self.NOP], False),
        ]
        for name, off, words, fast in cases:
            with self.subTest(name):
                head = 0xBFC00000 + off + (0 if name == "a loop at the function's entry" else 4)
                self.assertEqual("L_%08X_f:" % head in self.generated({off: words}), fast)


class BootExeAgainstGameToml(unittest.TestCase):
    """generate --disc's check of the disc's boot executable against the layout game.toml gives."""

    def test_layout_fields(self):
        sys.path.insert(0, os.path.dirname(CLI))
        import kestrovan_cli as kc
        import kestrovan_project as kp
        os.makedirs(TMP, exist_ok=True)
        exe = kc.build_exe(0x80010000, [(0x80010000, b"\0" * 0x7800, 0x7800)], {})  # the demo's size
        toml = os.path.join(TMP, "layout.toml")
        cases = [
            ("the header's size", 'text_size = "0x7800"', True),
            ("in whole 4 KiB pages, as the runtime derives it", 'text_size = "0x8000"', True),
            ("a page more", 'text_size = "0x9000"', False),
            ("a page less", 'text_size = "0x7000"', False),
            ("another load address", 'load_address = "0x80018000"', False),
            ("the entry point", 'entry_pc = "0x80010000"', True),
        ]
        for name, line, ok in cases:
            with self.subTest(name):
                with open(toml, "w") as f:
                    f.write('[game]\nexe = "KVDM_000.01"\n%s\n' % line)
                if ok:
                    self.assertEqual(kp.verify_boot_exe(toml, "KVDM_000.01", exe)[:2], (0x80010000, 0x80010000))
                else:
                    with self.assertRaises(kp.WrongDisc):
                        kp.verify_boot_exe(toml, "KVDM_000.01", exe)


class OutputsAreReplacedWhole(unittest.TestCase):
    """Every output goes to a fresh temporary beside it and is renamed over the old file, so a
    killed run never leaves half a file and nothing planted at a temporary name is written."""

    HELLO = os.path.join(os.path.dirname(ELF), "hello.elf")   # a small guest program

    def setUp(self):
        self.dir = os.path.join(TMP, "whole")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "real"))

    def temporaries(self, folder):
        return [n for n in os.listdir(folder) if ".kvtmp-" in n]

    def test_output_is_renamed_into_place_with_its_mode_kept(self):
        out = os.path.join(self.dir, "prog.exe")
        with open(out, "wb") as f:
            f.write(b"old")
        os.chmod(out, 0o640)
        stale = os.path.join(self.dir, ".prog.exe.kvtmp-left-by-a-killed-run")
        with open(stale, "wb") as f:
            f.write(b"x" * 100)
        before = os.stat(out).st_ino
        rc, _, err = run("mkexe", self.HELLO, "-o", out)
        self.assertEqual(rc, 0, err)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"PS-X EXE")
        self.assertNotEqual(os.stat(out).st_ino, before)      # a new file, not the old one rewritten
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o640)
        self.assertEqual(self.temporaries(self.dir), [])

    def test_a_link_stays_a_link_and_its_target_is_replaced(self):
        target = os.path.join(self.dir, "real", "prog.exe")
        with open(target, "wb") as f:
            f.write(b"old")
        link = os.path.join(self.dir, "link.exe")
        os.symlink(target, link)
        rc, _, err = run("mkexe", self.HELLO, "-o", link)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.islink(link))
        with open(target, "rb") as f:
            self.assertEqual(f.read(8), b"PS-X EXE")
        self.assertEqual(self.temporaries(self.dir) + self.temporaries(os.path.join(self.dir, "real")), [])

    def test_generate_leaves_no_temporaries(self):
        out = os.path.join(self.dir, "gen")
        rc, _, err = run("generate", "--bios", IMAGE, "--out-dir", out, "--units", "2")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.temporaries(out), [])
        self.assertEqual(sorted(os.listdir(out)), ["OpenBIOS_code_00.cpp", "OpenBIOS_code_01.cpp",
                                                   "OpenBIOS_listing.json", "OpenBIOS_tables.cpp"])


if __name__ == "__main__":
    unittest.main()
