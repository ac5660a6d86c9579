"""The project side of the build tool (standard library only): reading the user's disc, checking
its boot executable against game.toml, translating that executable's code into compiled
functions for the product, and building the product with cmake.

Used by kestrovan_cli.py's `generate --disc` and `rebuild`.
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import kestrovan_cli as kc
import mips

SECTOR_RAW = 2352
USER = 2048
EXIT_WRONG_DISC = 3


class WrongDisc(kc.ToolError):
    """The disc is readable but is not the one game.toml describes."""


# ---------------------------------------------------------------------------------------------
# The disc: a cue sheet with its data track, or a plain 2048-byte image.
# ---------------------------------------------------------------------------------------------

class DiscImage:
    def __init__(self, path):
        self.path = path
        self.data_path, self.sector_size, self.user_offset = self._open(path)
        self.f = open(self.data_path, "rb")

    @staticmethod
    def _open(path):
        if path.lower().endswith(".cue"):
            folder = os.path.dirname(os.path.abspath(path))
            data, mode = None, None
            with open(path, "r", encoding="utf-8", errors="replace") as f:
                for line in f:
                    words = line.strip().split()
                    if not words:
                        continue
                    if words[0].upper() == "FILE" and data is None:
                        m = re.match(r'\s*FILE\s+"([^"]+)"', line, re.I) or re.match(r"\s*FILE\s+(\S+)", line, re.I)
                        if m:
                            data = os.path.join(folder, m.group(1))
                    elif words[0].upper() == "TRACK" and mode is None and len(words) >= 3:
                        mode = words[2].upper()
            if data is None or mode is None:
                raise kc.ToolError("%s: not a cue sheet with a data track" % path)
            sizes = {"MODE2/2352": (SECTOR_RAW, 24), "MODE1/2352": (SECTOR_RAW, 16), "MODE1/2048": (USER, 0),
                     "MODE2/2336": (2336, 8)}
            if mode not in sizes:
                raise kc.ToolError("%s: the first track is %s, not a data track" % (path, mode))
            return (data,) + sizes[mode]
        size = os.path.getsize(path)
        if size % SECTOR_RAW == 0 and size % USER != 0:
            return path, SECTOR_RAW, 24
        return path, USER, 0

    def sector(self, lba):
        self.f.seek(lba * self.sector_size + self.user_offset)
        data = self.f.read(USER)
        if len(data) != USER:
            raise kc.ToolError("%s: sector %d is beyond the end of the image" % (self.path, lba))
        return data

    def read(self, lba, size):
        out = bytearray()
        while len(out) < size:
            out += self.sector(lba)
            lba += 1
        return bytes(out[:size])

    def close(self):
        self.f.close()


def iso_entries(disc, lba, size):
    """(name, lba, size, is_dir) of the records of one ISO 9660 directory."""
    data = disc.read(lba, size)
    out, at = [], 0
    while at < len(data):
        n = data[at]
        if n == 0:
            at = (at // USER + 1) * USER  # records never cross a sector
            continue
        rec = data[at:at + n]
        ext, length = struct.unpack_from("<I", rec, 2)[0], struct.unpack_from("<I", rec, 10)[0]
        name = rec[33:33 + rec[32]].decode("ascii", "replace")
        if name not in ("\0", "\1"):
            out.append((name.split(";")[0].rstrip("."), ext, length, bool(rec[25] & 2)))
        at += n
    return out


def iso_find(disc, path):
    pvd = disc.sector(16)
    if pvd[1:6] != b"CD001":
        raise kc.ToolError("%s: no ISO 9660 file system" % disc.path)
    root = pvd[156:190]
    lba, size, is_dir = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0], True
    for part in [p for p in path.replace("\\", "/").split("/") if p]:
        if not is_dir:
            return None
        for name, e_lba, e_size, e_dir in iso_entries(disc, lba, size):
            if name.upper() == part.split(";")[0].upper():
                lba, size, is_dir = e_lba, e_size, e_dir
                break
        else:
            return None
    return None if is_dir else disc.read(lba, size)


def boot_path(system_cnf):
    for line in system_cnf.decode("ascii", "replace").splitlines():
        key, _, value = line.partition("=")
        if key.strip().upper() == "BOOT":
            value = value.strip()
            if value.lower().startswith("cdrom:"):
                value = value[6:]
            return value.lstrip("\\/").split(";")[0].replace("\\", "/")
    return None


def parse_exe(data):
    if len(data) < 0x800 or data[:8] != kc.EXE_MAGIC:
        raise WrongDisc("the boot file is not a PS-X EXE")
    pc0, _gp, t_addr, t_size = struct.unpack_from("<IIII", data, 0x10)
    return pc0, t_addr, data[0x800:0x800 + t_size]


def load_config(path):
    import tomllib
    with open(path, "rb") as f:
        return tomllib.load(f)


def config_int(game, key):
    v = game.get(key)
    if v is None:
        return None
    return int(v, 0) if isinstance(v, str) else int(v)


def verify_boot_exe(config_path, boot_name, exe):
    """Raises WrongDisc when the boot executable is not the one game.toml describes. Each refusal
    names the boot executable the disc names and the one game.toml expects."""
    game = load_config(config_path).get("game", {})
    want = game.get("exe")
    if want and os.path.basename(want).upper() != os.path.basename(boot_name).upper():
        raise WrongDisc("the disc boots %s, game.toml expects %s" % (boot_name, os.path.basename(want)))
    try:
        return check_boot_exe(config_path, game, exe)
    except WrongDisc as e:
        expects = "game.toml expects %s" % os.path.basename(want) if want else "game.toml names no exe"
        raise WrongDisc("the disc boots %s, %s, but %s" % (boot_name, expects, e)) from None


def check_boot_exe(config_path, game, exe):
    """The boot executable's header against game.toml's values, and its bytes against the copy
    beside game.toml."""
    want = game.get("exe")
    pc0, t_addr, text = parse_exe(exe)
    # text_size is the header's size or, as the runtime derives it, that size in whole 4 KiB pages.
    pages = (len(text) + 0xFFF) & ~0xFFF
    for key, have, also in (("load_address", t_addr, t_addr), ("entry_pc", pc0, pc0),
                            ("text_size", len(text), pages)):
        expect = config_int(game, key)
        if expect is not None and expect not in (have, also):
            raise WrongDisc("the boot EXE's %s is 0x%08X, game.toml expects 0x%08X" % (key, have, expect))
    local = os.path.join(os.path.dirname(os.path.abspath(config_path)), want) if want else None
    if local and os.path.isfile(local):
        with open(local, "rb") as f:
            if f.read() != exe:
                raise WrongDisc("the boot EXE differs from %s" % want)
    return pc0, t_addr, text


# ---------------------------------------------------------------------------------------------
# The executable's code: the translator of kestrovan_cli.py, given the executable's address map,
# its step masks (the interpreter's) and its decoding (the GTE's words and SWL/SWR are code here).
# ---------------------------------------------------------------------------------------------

class ExeImage(kc.BiosImage):
    """An executable's text at its load address; decoded words are kept as the BIOS image keeps them."""

    def __init__(self, load, text):
        super().__init__(bytes(text) + b"\0" * (-len(text) % 4), gte=True)
        self.lo = 0x80000000 | (load & 0x1FFFFFFF)
        self.hi = self.lo + len(self.data)

    def word(self, img):
        if img is None or img < self.lo or img >= self.hi or img & 3:
            return None
        return self.words[(img - self.lo) >> 2]


class ExeTarget(kc.BiosTarget):
    """An executable's text as compiled code: one region that runs where it was loaded, keyed by
    its RAM offset."""

    gte = True

    def __init__(self, image, prefix):
        super().__init__(prefix)
        self.lo, self.hi = image.lo, image.hi
        self.lo_phys, self.hi_phys = image.lo & 0x1FFFFFFF, image.hi & 0x1FFFFFFF

    @staticmethod
    def region_of(img):
        return "exe"

    def region_bounds(self, region):
        return self.lo, self.hi

    def runtime_of(self, img):
        return img

    def image_of(self, addr):
        if addr & 3 or addr >= 0xC0000000:
            return None
        phys = addr & 0x1FFFFFFF
        return 0x80000000 | phys if self.lo_phys <= phys < self.hi_phys else None

    def key_of(self, img):
        return img & 0x1FFFFF

    # Step masks as the interpreter names them: a call names r31, coprocessor words name nothing.
    @staticmethod
    def step_mask(i):
        if i.kind == "ext":
            return (1 << i.rs) | (1 << i.rt) if i.name in ("swl", "swr") else 0
        if i.kind == "jal":
            return 1 << 31
        if i.kind == "branch" and i.name in ("bltzal", "bgezal"):
            return (1 << i.rs) | (1 << 31)
        return mips.fields_mask(i)

    def names(self, i):
        """Registers the instruction reads or writes (r0 left out): a GTE load or store reads its
        base, a move to the GTE its source, though their steps name neither."""
        m = self.step_mask(i) | mips.writes(i)
        if i.kind == "store" or i.name in ("mtc0", "mtc2", "ctc2"):
            m |= 1 << i.rt
        if i.name in ("lwc2", "swc2"):
            m |= 1 << i.rs
        return m & ~1


class ExeDiscovery(kc.Discovery):
    """Data words that point at code become block starts (switch tables, function pointers)."""

    def scan_data(self):
        if not self.reachable:
            return
        code_hi = max(self.reachable) + 4
        for n, v in enumerate(self.img.words):
            img = self.img.lo + 4 * n
            if img in self.reachable:
                continue
            t = self.t.image_of(v)
            if t is None or t >= code_hi or t in self.block_starts:
                continue
            i = self.img.insn(t)
            if i is None or i.kind == "invalid" or i.word == 0:
                continue
            self.add_block(t)

    def close_functions(self):
        code = sorted(a for a in self.block_starts if a in self.reachable)
        if code and (not self.entries or code[0] < min(self.entries)):
            self.entries.add(code[0])


MAX_FUNCTION_WORDS = 256


def exe_functions(d, image):
    """Functions from the entries; a body longer than MAX_FUNCTION_WORDS is cut at its block starts
    (control crossing a cut goes through the dispatcher), so that no compiled function grows too
    big for the C++ compiler."""
    starts = sorted(a for a in d.block_starts if a in d.reachable)
    ents = sorted(d.entries)
    while True:
        cuts = set()
        for n, e in enumerate(ents):
            end = ents[n + 1] if n + 1 < len(ents) else image.hi
            if e in d.invalid:
                continue
            last = e
            for a in starts:
                if e < a < end and a - last >= 4 * MAX_FUNCTION_WORDS:
                    cuts.add(a)
                    last = a
        if not cuts:
            break
        ents = sorted(set(ents) | cuts)
    out = []
    for n, e in enumerate(ents):
        end = ents[n + 1] if n + 1 < len(ents) else image.hi
        if e in d.invalid:
            out.append(kc.Function(e, [], [], d.invalid[e], d.t))
            continue
        addrs = sorted(a for a in d.reachable if e <= a < end)
        resume = sorted(a for a in d.block_starts if e < a < end and a in d.reachable)
        out.append(kc.Function(e, addrs, resume, None, d.t))
    return out


GAME_PRELUDE = """// Generated by kestrovan_cli.py generate from %(exe)s. Do not edit.
#include "bios/bios_codegen.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
"""


# A game unit holds whole functions in address order up to this much C (one function alone may
# pass it): units of this size compile side by side, each in a fraction of a large one's time.
GAME_UNIT_BYTES = 160 * 1024


def pack_units(items, cap, size_of=len):
    """Consecutive runs of items, each at most cap in size unless a single item is larger."""
    units, size = [[]], 0
    for item in items:
        n = size_of(item)
        if units[-1] and size + n > cap:
            units.append([])
            size = 0
        units[-1].append(item)
        size += n
    return units if units[0] else []


def generate_exe(pc0, load, text, out_dir, marker, progress, exe_name, seeds=(), unit_bytes=GAME_UNIT_BYTES):
    """Writes the executable's compiled functions, its dispatch rows and their registration."""
    image = ExeImage(load, text)
    stem = marker[:-len("_dispatch.c")] if marker.endswith("_dispatch.c") else os.path.splitext(marker)[0]
    prefix = re.sub(r"[^A-Za-z0-9_]", "_", stem)
    target = ExeTarget(image, prefix)
    seeds_img = [target.image_of(pc0)] + [target.image_of(s) for s in seeds]
    if seeds_img[0] is None:
        raise WrongDisc("the entry point 0x%08X is outside the executable's text" % pc0)
    progress.phase("discover", "Discovering the executable's functions", 0.55)
    d = ExeDiscovery(image, [s for s in seeds_img if s is not None], progress.log, target)
    d.run()
    functions = exe_functions(d, image)
    d.find_restore_routines(functions)
    compiled = [f for f in functions if f.invalid is None]
    rows = []
    for f in compiled:
        rows.append((f.key, f.name, f))
        for r in f.resume:
            rows.append((target.key_of(r), f.resume_name(r), f))
    rows.sort(key=lambda r: r[0])
    for a, b in zip(rows, rows[1:]):
        if a[0] == b[0]:
            raise kc.ToolError("two code locations share the dispatch key 0x%08X" % a[0])
    progress.stage("translate", "Translating %d functions of %s" % (len(compiled), exe_name), 0.6)
    os.makedirs(out_dir, exist_ok=True)
    bodies = []
    for n, f in enumerate(compiled):
        parts = ["\n".join(kc.ContractEmitter(image, f, d.restore_jr, d.entries, target).emit())]
        for r in f.resume:
            parts.append("void %s(CPUState* cpu) {\n    cpu->pc = %s;\n    %s(cpu);\n}"
                         % (f.resume_name(r), mips.hx(r), f.name))
        parts.append("")
        bodies.append((f, "\n".join(parts) + "\n"))
        progress.step("function %d/%d" % (n + 1, len(compiled)), 0.6 + 0.3 * (n + 1) / len(compiled))
    unit_lists = pack_units(bodies, unit_bytes, lambda b: len(b[1]))
    written = {"%s_code_%02d.cpp" % (prefix, n) for n in range(len(unit_lists))}
    for old in os.listdir(out_dir):
        if old.startswith(prefix + "_code_") and old.endswith(".cpp") and old not in written:
            os.unlink(os.path.join(out_dir, old))
    for n, unit in enumerate(unit_lists):
        progress.step("unit %d/%d" % (n + 1, len(unit_lists)), 0.9 + 0.08 * (n + 1) / len(unit_lists))
        head = [GAME_PRELUDE % {"exe": exe_name}] + ["void %s(CPUState* cpu);" % f.name for f, _ in unit] + [""]
        kc.write_text(os.path.join(out_dir, "%s_code_%02d.cpp" % (prefix, n)),
                      "\n".join(head) + "\n" + "".join(body for _, body in unit))
    t = [GAME_PRELUDE % {"exe": exe_name}]
    for f in compiled:
        t.append("void %s(CPUState* cpu);" % f.name)
        t += ["void %s(CPUState* cpu);" % f.resume_name(r) for r in f.resume]
    t += ["", "namespace {", "const DispatchEntry kRows[] = {"]
    t += ["    {%s, %s}," % (mips.hx(k), name) for k, name, _f in rows]
    t += ["};", "// Per row: RAM offset and length of the compiled body that holds it.", "const uint32_t kBodies[] = {"]
    t += ["    %s, %s," % (mips.hx(f.entry & 0x1FFFFF), mips.hx(f.body_end - f.entry)) for _k, _n, f in rows]
    t += ["};",
          "const PsxGameCode kGameCode = {kRows, kBodies, %du, %s, %s, \"%s\"};"
          % (len(rows), mips.hx(image.lo & 0x1FFFFF), mips.hx(image.hi & 0x1FFFFF), exe_name),
          "struct Register {", "    Register() { psx_game_code_register(&kGameCode); }", "} s_register;",
          "}  // namespace", ""]
    kc.write_text(os.path.join(out_dir, marker), "\n".join(t))
    return {"functions": len(compiled), "rows": len(rows),
            "untranslatable": len(functions) - len(compiled),
            "instructions": sum(len(f.addrs) for f in compiled)}


def find_openbios(root):
    cands = [os.environ.get("KESTROVAN_OPENBIOS_BIN", ""),
             os.path.join(root, "bios", "openbios.bin"),
             os.path.join(root, "kestrovan", "bios", "openbios.bin")]
    for c in cands:
        if c and os.path.isfile(c):
            return c
    raise kc.ToolError("the built-in OpenBIOS image was not found (bios/openbios.bin in the project)")


def boot_exe_of(path):
    """The boot file's name and bytes, as SYSTEM.CNF on the disc names them."""
    disc = DiscImage(path)
    try:
        cnf = iso_find(disc, "SYSTEM.CNF")
        if cnf is None:
            raise WrongDisc("the disc has no SYSTEM.CNF")
        boot = boot_path(cnf)
        if not boot:
            raise WrongDisc("SYSTEM.CNF names no boot file")
        exe = iso_find(disc, boot)
        if exe is None:
            raise WrongDisc("the boot file %s is not on the disc" % boot)
    finally:
        disc.close()
    return boot, exe


def cmd_generate_project(args, progress):
    root = os.path.abspath(args.project_root or ".")
    config = args.config or os.path.join(root, "game.toml")
    marker = args.gen_marker or "game_dispatch.c"
    if os.path.basename(marker) != marker or not marker.endswith(".c"):
        raise kc.ToolError("--gen-marker must be a file name ending in .c")
    started = time.monotonic()
    progress.phase("disc", "Reading %s" % os.path.basename(args.disc), 0.05)
    boot, exe = boot_exe_of(args.disc)
    progress.log("boot executable %s (%d bytes)" % (boot, len(exe)))
    pc0, load, text = verify_boot_exe(config, boot, exe)

    bios_image = find_openbios(root)
    if args.bios:
        progress.log("BIOS %s stays the runtime's choice; the built-in OpenBIOS is compiled" % args.bios)
    bios_dir = os.path.join(root, "kestrovan", "generated")
    with open(bios_image, "rb") as f:
        data = f.read()
    if len(data) != kc.BIOS_SIZE:
        raise kc.ToolError("%s: a BIOS image must be %d bytes" % (bios_image, kc.BIOS_SIZE))
    progress.stage("bios", "Recompiling the built-in BIOS", 0.1)

    class Scaled:  # the BIOS's own phases are this stage's steps, in 0.1 .. 0.5
        def phase(self, phase, message, pct):
            progress.step(message, 0.1 + 0.4 * pct)

        def log(self, message):
            progress.log(message)

    bios_stats = kc.generate_bios(data, bios_dir, args.units, "OpenBIOS", "OPENBIOS", 1, [], Scaled(), "openbios.bin")
    tables, dispatch = os.path.join(bios_dir, "OpenBIOS_tables.cpp"), os.path.join(bios_dir, "OpenBIOS_dispatch.c")
    with open(tables, "rb") as f:
        kc.write_text(dispatch, f.read().decode("ascii"))
    os.unlink(tables)

    game_dir = os.path.join(root, "generated")
    stats = generate_exe(pc0, load, text, game_dir, marker, progress, os.path.basename(boot))
    elapsed = time.monotonic() - started
    progress.phase("done", "Generated %d game and %d BIOS functions in %.2f s"
                   % (stats["functions"], bios_stats["functions"], elapsed), 1.0)
    progress.result("Sources written to %s" % root, seconds="%.3f" % elapsed, game_functions=stats["functions"],
                    game_rows=stats["rows"], bios_functions=bios_stats["functions"])
    return 0


# ---------------------------------------------------------------------------------------------
# rebuild: the product from this source tree and the project's generated sources.
# ---------------------------------------------------------------------------------------------

def source_tree():
    here = os.path.dirname(os.path.realpath(os.path.abspath(__file__)))
    src = os.path.dirname(here)
    if not os.path.isfile(os.path.join(src, "CMakeLists.txt")):
        raise kc.ToolError("the product's sources were not found beside %s" % here)
    return src


def find_tool(name, env_var=None):
    if env_var and os.environ.get(env_var) and os.path.isfile(os.environ[env_var]):
        return os.environ[env_var]
    found = shutil.which(name)
    if not found:
        raise kc.ToolError("%s was not found" % name)
    return found


DEPS_ENV_HELP = "${DEPS_PREFIX:-${DEPS_ROOT:-${XDG_CACHE_HOME:-~/.cache}/kestrovan-deps}/prefix}/env.sh"


def deps_env_path():
    """Where scripts/install-deps.sh writes its environment file (DEPS_ENV_HELP)."""
    prefix = os.environ.get("DEPS_PREFIX")
    if not prefix:
        root = os.environ.get("DEPS_ROOT")
        if not root:
            cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
            root = os.path.join(cache, "kestrovan-deps")
        prefix = os.path.join(root, "prefix")
    return os.path.join(prefix, "env.sh")


def load_deps_env(progress):
    """Puts what the install step's env.sh sets into this process's environment, for cmake and the
    product's training run. A shell sources it, as a user would, and reports what it changed."""
    path = deps_env_path()
    if not os.path.isfile(path):
        return
    script = 'env -0 && printf "\\001" && . "$1" >/dev/null && env -0'
    try:
        r = subprocess.run(["bash", "-c", script, "bash", path], capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        raise kc.ToolError("reading %s failed: %s" % (path, e))
    before, sep, after = r.stdout.partition(b"\001")
    if r.returncode != 0 or not sep:
        raise kc.ToolError("reading %s failed (exit status %d)" % (path, r.returncode))

    def variables(dump):
        return dict(item.split("=", 1) for item in dump.decode("utf-8", "surrogateescape").split("\0") if "=" in item)
    was, now = variables(before), variables(after)
    changed = sorted(k for k, v in now.items() if was.get(k) != v and k not in ("SHLVL", "_"))  # the shell's own
    for k in changed:
        os.environ[k] = now[k]
    progress.log("dependency environment: %s (%s)" % (path, ", ".join(changed) or "nothing changed"))


NINJA_STEP = re.compile(r"^\[(\d+)/(\d+)\]\s*")
# CMake's check of its own build files, which ninja runs and counts before the build's steps.
NINJA_REGENERATE = ("Re-checking globbed directories", "Re-running CMake")


class Ended(Exception):
    """The tool was asked to end (SIGTERM, SIGINT, SIGHUP): the running step's processes are ended
    before it leaves, and it says so."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


@contextlib.contextmanager
def ended_by_signals():
    """While the body runs, an end signal raises Ended in it (once: a second one while the children
    are being ended changes nothing). A signal ignored when the tool started (nohup) stays ignored."""
    raised = []

    def on_signal(signum, _frame):
        if not raised:
            raised.append(signum)
            raise Ended(signum)

    kept = {}
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if signal.getsignal(signum) is not signal.SIG_IGN:
            kept[signum] = signal.signal(signum, on_signal)
    try:
        yield
    finally:
        for signum, handler in kept.items():
            signal.signal(signum, handler)


# How long a step's processes get to leave after SIGTERM before they are killed (a hang limit).
CHILD_EXIT_SECONDS = 30


def end_group(proc):
    if proc.poll() is not None:
        return
    for signum in (signal.SIGTERM, signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signum)
        try:
            proc.wait(timeout=CHILD_EXIT_SECONDS)
            return
        except subprocess.TimeoutExpired:
            pass


@contextlib.contextmanager
def child(argv, **how):
    """A child in a process group of its own, ended with everything it started in that group when
    the tool leaves before it has finished (ninja puts its compilers in groups of their own and
    ends them itself when told to)."""
    proc = subprocess.Popen(argv, process_group=0, **how)
    try:
        yield proc
    finally:
        end_group(proc)
        if proc.stdout:
            proc.stdout.close()


def run_build_step(argv, progress, lo, hi, label, weights=None):
    """Runs one command in a running progress stage; ninja's step lines ("[17/389] ...") are its
    steps, with the fraction in lo .. hi. weights gives the steps that make an object of that name
    the weight of that many steps: the game's units take far longer than the runtime's objects
    (cache hits, built first), and the bar would otherwise stand near its end for most of the
    build."""
    weights = weights or {}
    extra_total = sum(w - 1 for w in weights.values())
    tail = []
    last_done, extra_done = 0, 0
    with child(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace") as proc:
        for line in proc.stdout:
            line = line.rstrip("\n")
            m = NINJA_STEP.match(line)
            if m and int(m.group(2)):
                done, total = int(m.group(1)), int(m.group(2))
                if done < last_done:  # ninja started over after CMake ran again
                    extra_done = 0
                last_done = done
                if line[m.end():].startswith(NINJA_REGENERATE):
                    progress.step("%s: checking the build files" % label, lo)
                else:
                    # Not started: ninja names a step in a pipe when it has finished.
                    extra_done += weights.get(os.path.basename(line[m.end():].strip()), 1) - 1
                    fraction = 1.0 if done >= total else min(1.0, (done + extra_done) / (total + extra_total))
                    progress.step("%s %d/%d" % (label, done, total), lo + (hi - lo) * fraction)
            elif line:
                tail = (tail + [line])[-40:]
                if "error" in line.lower():
                    progress.log(line[:400])
        status = proc.wait()
    if status != 0:
        for line in tail[-8:]:
            print(line, flush=True)
        raise kc.ToolError("%s failed (%s exited with %d)" % (label, os.path.basename(argv[0]), status))


def generated_units(root):
    """The generated sources a product build compiles (its CMake lists them when configuring)."""
    gen = os.path.join(root, "generated")
    names = os.listdir(gen) if os.path.isdir(gen) else []
    return sorted(n for n in names if n.endswith("_dispatch.c") or re.match(r".+_code_\d+\.cpp$", n))


# About how many bytes of generated C compile in the time the build takes for one other step.
UNIT_BYTES_PER_STEP = 4000


def unit_weights(root):
    """The step weights of the generated units' objects (run_build_step), by their size."""
    gen = os.path.join(root, "generated")
    weights = {}
    for n in generated_units(root):
        with contextlib.suppress(OSError):
            weights[n + ".o"] = max(1, os.path.getsize(os.path.join(gen, n)) // UNIT_BYTES_PER_STEP)
    return weights


class Product:
    """One product build folder and how the tool configures and builds it."""

    def __init__(self, args, progress):
        self.args, self.progress = args, progress
        self.root = os.path.abspath(args.project_root)
        self.build = os.path.abspath(args.build_dir)
        self.src = source_tree()
        self.cmake = find_tool("cmake", "CMAKE")
        self.exe = os.path.join(self.build, args.exe_basename)

    def make(self, lo, hi, profile_flags="", what=None, build=True, exe_name=None):
        """Configures when needed, then builds the product target as exe_name (default the product's
        own name) in the build folder, with the progress in lo .. hi. Returns the executable's path."""
        a = self.args
        exe_name = exe_name or a.exe_basename
        exe = os.path.join(self.build, exe_name)
        try:
            bios = os.path.abspath(find_openbios(self.root))  # the image generate compiled goes beside the product
        except kc.ToolError:
            bios = ""
        configure = [self.cmake, "-S", self.src, "-B", self.build, "-DKESTROVAN_PRODUCT_ROOT=" + self.root,
                     "-DKESTROVAN_PRODUCT_TARGET=" + a.target, "-DKESTROVAN_PRODUCT_EXE=" + exe_name,
                     "-DKESTROVAN_PRODUCT_BIOS=" + bios,
                     "-DKESTROVAN_PGO_FLAGS=" + profile_flags,
                     # A player's build needs no test targets: they only slow its configure.
                     "-DKESTROVAN_TESTS=OFF"]
        # The configuration and the generated units it lists: when neither changed since the last
        # configure of this build folder, the build alone follows (it configures again by itself
        # when the product's CMake files changed).
        stamp = os.path.join(self.build, "kestrovan_configure.json")
        want = json.dumps({"configure": configure, "generated": generated_units(self.root)}, sort_keys=True)
        have = None
        if os.path.isfile(os.path.join(self.build, "CMakeCache.txt")):
            with contextlib.suppress(OSError), open(stamp, "r", encoding="utf-8") as f:
                have = f.read()
        elif shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        mid = lo + (hi - lo) * 0.05
        if have == want:
            self.progress.log("configuration unchanged since the last build: not configured again")
        else:
            self.progress.stage("configure", "Configuring %s" % os.path.basename(self.build), lo)
            with contextlib.suppress(FileNotFoundError):
                os.unlink(stamp)
            run_build_step(configure, self.progress, lo, mid, "configure")
            kc.write_text(stamp, want)
        if not build:
            return exe
        self.progress.stage("build", what or "Building %s" % a.exe_basename, mid)
        run_build_step([self.cmake, "--build", self.build, "--target", a.target], self.progress, mid, hi, "build",
                       unit_weights(self.root))
        if not os.path.isfile(exe):
            raise kc.ToolError("the build finished without %s" % exe)
        return exe

    def compiler(self):
        """The C++ compiler the build folder was configured with."""
        with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    return line.split("=", 1)[1].strip()
        raise kc.ToolError("%s names no C++ compiler" % self.build)


PGO_TRAIN_SECONDS = 120


def profile_kind(cxx):
    """("gcc", None) or ("clang", llvm-profdata) for a compiler that can use profiles, else None."""
    try:
        text = subprocess.run([cxx, "--version"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    if "clang" in text.lower():
        here = os.path.dirname(os.path.realpath(cxx))
        merge = os.path.join(here, "llvm-profdata")
        merge = merge if os.path.isfile(merge) else shutil.which("llvm-profdata")
        return ("clang", merge) if merge else None
    if "gcc" in text.lower() or "free software foundation" in text.lower():
        return ("gcc", None)
    return None


def status_text(status):
    return "ended by %s" % signal.Signals(-status).name if status < 0 else "exit status %d" % status


# A titled notice of the runtime ("Disc Image Not Found: ...") and a line that says a fault.
TITLED_NOTICE = re.compile(r"[A-Z][^:]*: \S")
FAULT_WORDS = re.compile(r"\b(error|fatal|failed|cannot)\b", re.I)


def log_cause(path):
    """The first titled notice or error line of a log, else its last line, for a message: a run
    that fails often ends on a generic line after the one that names the fault."""
    with contextlib.suppress(OSError), open(path, "r", encoding="utf-8", errors="replace") as f:
        lines = [line.strip() for line in f if line.strip()]
        for line in lines:
            if TITLED_NOTICE.match(line) or FAULT_WORDS.search(line):
                return line[:300]
        return lines[-1][:300] if lines else ""
    return ""


def train(product, exe, profile_dir, ending, progress, lo, hi):
    """Runs the instrumented executable headless on the game from its start (its intro movies come
    first) for PGO_TRAIN_SECONDS (KESTROVAN_PGO_TRAIN_SECONDS), then asks it to exit, so that it
    writes its profile (files ending in `ending` in profile_dir). A run that does not end with
    status 0 trained on something else than the game (a start that fails still writes a profile):
    it is refused, as is one that left no profile."""
    a = product.args
    seconds = PGO_TRAIN_SECONDS
    with contextlib.suppress(ValueError):
        seconds = max(1, int(os.environ.get("KESTROVAN_PGO_TRAIN_SECONDS", PGO_TRAIN_SECONDS)))
    cards = os.path.join(profile_dir, "memcards")
    os.makedirs(cards, exist_ok=True)
    argv = [exe, "--headless", "--disc", os.path.abspath(a.disc), "--memcard-dir", cards]
    if a.config:
        argv[2:2] = ["--game", os.path.abspath(a.config)]
    env = dict(os.environ, SDL_AUDIO_DRIVER=os.environ.get("SDL_AUDIO_DRIVER", "dummy"))
    progress.stage("train", "Training the instrumented product on the game for %d s" % seconds, lo)
    log_path = os.path.join(profile_dir, "training.log")
    with open(log_path, "wb") as log, child(argv, cwd=product.root, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=log, env=env) as proc:
        try:
            status = proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            proc.terminate()  # the runtime leaves through exit on SIGTERM: the profile is written
            try:
                status = proc.wait(timeout=CHILD_EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                raise kc.ToolError("the training run did not exit when asked; no profile")
    if status != 0:
        said = log_cause(log_path)
        raise kc.ToolError("the training run failed (%s)%s; its log: %s"
                           % (status_text(status), ": " + said if said else "", log_path))
    if not profile_files(profile_dir, ending):
        said = log_cause(log_path)
        raise kc.ToolError("the training run left no profile in %s%s; its log: %s"
                           % (profile_dir, ": " + said if said else "", log_path))
    progress.phase("train", "Training done", hi)


def profile_files(folder, ending):
    found = []
    for base, _dirs, names in os.walk(folder):
        found += [os.path.join(base, n) for n in names if n.endswith(ending)]
    return found


def fresh_profile_folder(path):
    """The profile folder emptied of an earlier job's profile and shown to be writable, before the
    long instrumented build; a refusal names the folder, the file and the reason."""
    def refuse(what, where, e):
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise kc.ToolError("the profile folder %s cannot be used: cannot %s %s: %s" % (path, what, where, reason))

    def on_error(func, where, info):
        refuse({os.rmdir: "remove the folder", os.unlink: "remove"}.get(func, "read"), where, info[1])
    if os.path.islink(path) or os.path.isfile(path):
        try:
            os.unlink(path)
        except OSError as e:
            refuse("remove", path, e)
    elif os.path.isdir(path):
        shutil.rmtree(path, onerror=on_error)
    probe = os.path.join(path, ".write-probe")
    try:
        os.makedirs(path)
        with open(probe, "w"):
            pass
        os.unlink(probe)
    except OSError as e:
        refuse("write", e.filename or path, e)


def rebuild_with_profile(product, progress):
    """Instrumented build, training run, and the build with the profile, in the product's own build
    folder (the profile names the objects by their paths there) but each linked under a name of its
    own: the product and whatever was installed from it stay as they were until the build with the
    profile has succeeded, and only then is it put in the product's place (one rename)."""
    disc = product.args.disc
    if not disc:
        raise kc.ToolError("profile training needs the game's disc: --disc was not given")
    if not os.path.isfile(disc):
        raise kc.ToolError("profile training needs the game's disc: %s is not a file" % disc)
    # Checked before the long build: the product runs on a file that is no disc, or another
    # game's, and the profile would be of the wrong program.
    config = product.args.config or os.path.join(product.root, "game.toml")
    try:
        boot, exe = boot_exe_of(disc)
        if os.path.isfile(config):
            verify_boot_exe(config, boot, exe)
    except WrongDisc as e:
        raise WrongDisc("%s is not the game's disc: %s" % (disc, e))
    except (OSError, kc.ToolError) as e:
        raise kc.ToolError("profile training needs the game's disc: %s cannot be read as one: %s" % (disc, e))
    if not os.path.isfile(os.path.join(product.build, "CMakeCache.txt")):
        product.make(0.05, 0.1, build=False)  # for the compiler it picks
    kind = profile_kind(product.compiler())
    if kind is None:
        progress.log("profile-guided optimisation is not available with %s; building without it" % product.compiler())
        product.make(0.1, 0.98)
        return
    profile_dir = product.build + "-profile"
    if any(c in profile_dir for c in " \t\"'\\;$"):  # the flags are one CMake list of words
        raise kc.ToolError("a profile folder cannot be named in compiler flags: %s" % profile_dir)
    if kind[0] == "gcc":
        # -pthread makes the driver choose atomic counter updates (-fprofile-update=prefer-atomic),
        # which ccache does not know: spelt so, the instrumented objects come from its cache the
        # next time. The build with the profile cannot: ccache refuses -fprofile-partial-training,
        # and its objects depend on the counts, which differ from one training run to the next.
        generate = "-fprofile-generate=%s -pthread" % profile_dir
        use = "-fprofile-use=%s -fprofile-partial-training -Wno-missing-profile" % profile_dir
        ending = ".gcda"
    else:
        generate = "-fprofile-generate=%s" % profile_dir
        use = "-fprofile-use=%s -Wno-profile-instr-unprofiled -Wno-profile-instr-out-of-date" % (
            os.path.join(profile_dir, "merged.profdata"))
        ending = ".profraw"
    fresh_profile_folder(profile_dir)
    stages = [os.path.join(product.build, product.args.exe_basename + s) for s in ("-instrumented", "-profiled")]
    try:
        instrumented = product.make(0.1, 0.5, generate, "Building the instrumented product",
                                    exe_name=os.path.basename(stages[0]))
        train(product, instrumented, profile_dir, ending, progress, 0.5, 0.6)
        if kind[0] == "clang":
            progress.stage("merge", "Merging the training profiles", 0.6)
            run_build_step([kind[1], "merge", "-o", os.path.join(profile_dir, "merged.profdata")]
                           + profile_files(profile_dir, ending), progress, 0.6, 0.62, "merge")
        profiled = product.make(0.62, 0.98, use, "Building the product with the profile",
                                exe_name=os.path.basename(stages[1]))
        os.replace(profiled, product.exe)
    finally:
        for path in stages:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)


def cmd_rebuild(args):
    progress = kc.Progress(args.json_progress)
    started = time.monotonic()
    try:
        root = os.path.abspath(args.project_root)
        load_deps_env(progress)
        gen = os.path.join(root, "generated")
        markers = [n for n in os.listdir(gen) if n.endswith("_dispatch.c")] if os.path.isdir(gen) else []
        if not markers or not os.path.isfile(os.path.join(root, "kestrovan", "generated", "OpenBIOS_dispatch.c")):
            raise kc.ToolError("the generated sources are missing under %s: run generate first" % root)
        product = Product(args, progress)
        with ended_by_signals():
            if args.force_pgo:
                rebuild_with_profile(product, progress)
            else:
                product.make(0.05, 0.98)
        with open(os.path.join(product.build, "kestrovan_exe_name-%s.txt" % args.target), "w") as f:
            f.write(args.exe_basename + "\n")
    except Ended as e:
        kept = "; the product is as it was" if args.force_pgo else ""
        progress.error("ended by %s before the build was done%s" % (e, kept))
        return 128 + e.signum
    except WrongDisc as e:
        progress.error("disc verification failed: %s" % e)
        return EXIT_WRONG_DISC
    except (OSError, kc.ToolError) as e:
        progress.error(str(e))
        return 1
    elapsed = time.monotonic() - started
    extra = {}
    tc = os.environ.get("ORVELIN_TOOLCHAIN_DIR", "")
    if tc and os.path.isdir(os.path.join(tc, "bin")):
        extra["toolchain_bin"] = os.path.join(tc, "bin")
    progress.phase("done", "Built %s in %.1f s" % (args.exe_basename, elapsed), 1.0)
    progress.result("Product built: %s" % product.exe, seconds="%.3f" % elapsed, **extra)
    return 0


def add_rebuild_parser(sub):
    rb = sub.add_parser(
        "rebuild", help="build the product from the project's generated sources with cmake",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Configures (when its configuration or the list of generated units changed) and builds the\n"
        "product executable from this source tree and the sources generate wrote into the project.\n"
        "The dependency environment the install step wrote is read first, so it need not be sourced:\n"
        "  " + DEPS_ENV_HELP,
        epilog="Exit status: 0 success, 1 failure, 2 bad command line, 3 the --disc of --force-pgo is not the game's, "
        "128+N ended by signal N (SIGTERM, SIGINT or SIGHUP; what the build had started is ended first).")
    rb.add_argument("--project-root", required=True, help="the game's project folder, holding generated/ and "
                    "kestrovan/generated/ from generate")
    rb.add_argument("--config", help="the game's game.toml, passed to the training run of --force-pgo")
    rb.add_argument("--build-dir", required=True, help="the product's cmake build folder (made when missing, "
                    "kept between rebuilds)")
    rb.add_argument("--target", required=True, help="the cmake target that builds the product")
    rb.add_argument("--exe-basename", required=True, help="file name of the product executable in --build-dir; "
                    "recorded in kestrovan_exe_name-<target>.txt there")
    rb.add_argument("--disc", help="the game's disc image: the training run of --force-pgo plays it")
    rb.add_argument("--no-pgo", action="store_true", help="a plain build (the default)")
    rb.add_argument("--force-pgo", action="store_true", help="profile-guided build: an instrumented build, a "
                    "training run on --disc (KESTROVAN_PGO_TRAIN_SECONDS, default %d; it must end with status 0), "
                    "then the build with the profile, each under a name of its own in --build-dir; the product is "
                    "replaced only when the last has succeeded" % PGO_TRAIN_SECONDS)
    rb.add_argument("--pgo-video", action="store_true", help="accepted with --force-pgo: the training run always "
                    "plays the game from its start, its intro movies first")
    rb.add_argument("--prune-after", choices=("build-intermediates", "none"), default="none",
                    help="accepted; nothing is removed after the build, so that the next rebuild compiles only "
                    "what changed")
    rb.add_argument("--json-progress", action="store_true", help="print progress as JSON event lines")
    rb.set_defaults(func=cmd_rebuild)
    return rb


def generate_with_disc(args):
    """generate --disc: exit 3 for a disc that is not this game's, 1 for any other failure."""
    progress = kc.Progress(args.json_progress)
    try:
        return cmd_generate_project(args, progress)
    except WrongDisc as e:
        progress.error("disc verification failed: %s" % e)
        return EXIT_WRONG_DISC
    except (OSError, kc.ToolError) as e:
        progress.error(str(e))
        return 1
