#!/usr/bin/env python3
"""Kestrovan's build-side tool (standard library only).

Subcommands (each has --help):
  mkexe ELF -o OUT.exe                 write a PS-X EXE from a linked MIPS ELF
  generate --bios IMAGE --out-dir DIR  recompile a BIOS ROM into C++ units and tables
  generate --project-root R --disc D   recompile the disc's boot executable and the built-in BIOS
                                       into R/generated and R/kestrovan/generated
  rebuild --project-root R --build-dir B --target T --exe-basename N
                                       build the product from those sources with cmake
  shard --captures F --out-dir D ...   build native code shards from overlay captures

Exit status: 0 success, 1 failure, 2 bad command line, 3 the disc is not the game's.
"""
import argparse
import hashlib
import json
import os
import stat
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emitter  # noqa: E402
import mips  # noqa: E402
import shard_build  # noqa: E402  (the shard subcommand)
from mips import always_taken, branch_target, hx, is_control, writes  # noqa: E402

EXE_HEADER_SIZE = 2048
EXE_MAGIC = b"PS-X EXE"
DEFAULT_STACK = 0x801FFFF0


class ToolError(Exception):
    pass


def read_elf(path):
    """Return (entry, loadable segments [(vaddr, bytes, memsz)], symbols {name: value})."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ToolError(f"{path}: not a 32-bit little-endian ELF file")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize,
     e_phentsize, e_phnum, e_shentsize, e_shnum, _shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
    if e_machine != 8:
        raise ToolError(f"{path}: not a MIPS ELF file (machine {e_machine})")
    segments = []
    for i in range(e_phnum):
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, _pflags, _align = struct.unpack_from(
            "<IIIIIIII", data, e_phoff + i * e_phentsize)
        if p_type == 1 and p_memsz:
            segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize) for i in range(e_shnum)]
    for sh in sections:
        if sh[1] == 2:  # SHT_SYMTAB
            strtab = sections[sh[6]]
            for off in range(sh[4], sh[4] + sh[5], 16):
                st_name, st_value = struct.unpack_from("<II", data, off)
                end = data.index(b"\0", strtab[4] + st_name)
                symbols[data[strtab[4] + st_name:end].decode("ascii", "replace")] = st_value
    return e_entry, segments, symbols


def build_exe(entry, segments, symbols, stack=DEFAULT_STACK):
    if not segments:
        raise ToolError("no loadable segments")
    start = min(s[0] for s in segments)
    file_end = max(s[0] + len(s[1]) for s in segments)
    payload = bytearray(file_end - start)
    for vaddr, blob, _memsz in segments:
        payload[vaddr - start:vaddr - start + len(blob)] = blob
    payload += b"\0" * (-len(payload) % EXE_HEADER_SIZE)
    if not payload:
        payload = bytearray(EXE_HEADER_SIZE)
    bss_start = symbols.get("__bss_start", 0)
    bss_end = symbols.get("_end", bss_start)
    header = bytearray(EXE_HEADER_SIZE)
    header[0:8] = EXE_MAGIC
    struct.pack_into("<IIIIIIIIII", header, 0x10,
                     entry, symbols.get("_gp", 0), start, len(payload), 0, 0,
                     bss_start, bss_end - bss_start, stack, 0)
    header[0x4C:0x4C + 24] = b"Kestrovan guest program\0"
    return bytes(header) + bytes(payload)


def write_output(path, data):
    """Replace the file at `path` with `data` (bytes) whole, so a killed run never leaves half a
    file: a random O_EXCL|O_NOFOLLOW temporary beside the real target (a symbolic link is followed,
    not replaced), the old file's mode kept, flushed, then renamed over the target. Temporaries a
    killed earlier run left for the same target are removed first."""
    target = os.path.realpath(path) if os.path.islink(path) else path
    folder = os.path.dirname(target) or "."
    prefix = "." + os.path.basename(target) + ".kvtmp-"
    for name in os.listdir(folder):
        if name.startswith(prefix):
            stale = os.path.join(folder, name)
            st = os.lstat(stale)
            if stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid():
                os.unlink(stale)
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    fd, temp = tempfile.mkstemp(prefix=prefix, dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fchmod(f.fileno(), mode)
            os.fsync(f.fileno())
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dir_fd)
    finally:
        os.close(dir_fd)


def cmd_mkexe(args):
    entry, segments, symbols = read_elf(args.elf)
    exe = build_exe(entry, segments, symbols, args.stack)
    write_output(args.output, exe)
    return 0



# ---------------------------------------------------------------------------
# generate: recompile a BIOS ROM image into compiled-code units and tables.
# ---------------------------------------------------------------------------

BIOS_SIZE = 0x80000
ROM_IMAGE = 0xBFC00000
SHELL_OFF, SHELL_MAX, SHELL_RAM = 0xA500, 0x13D44, 0x80030000
KERNEL_OFF, KERNEL_MAX, KERNEL_RAM = 0x1E4D4, 0x46A0, 0x500
SHELL_IMG_LO, SHELL_IMG_HI = ROM_IMAGE + SHELL_OFF, ROM_IMAGE + SHELL_OFF + SHELL_MAX
KERNEL_IMG_LO, KERNEL_IMG_HI = ROM_IMAGE + KERNEL_OFF, ROM_IMAGE + KERNEL_OFF + KERNEL_MAX
COP0_SR = 12


class BiosTarget:
    """A BIOS image as the compiled-code family sees it: where each region's code runs, its
    dispatch keys, the names of its functions and the registers each step names. The decoder
    leaves out the GTE's words: BIOS code carries none."""

    gte = False

    def __init__(self, prefix="OpenBIOS"):
        self.prefix = prefix

    @staticmethod
    def region_of(img):
        if SHELL_IMG_LO <= img < SHELL_IMG_HI:
            return "shell"
        if KERNEL_IMG_LO <= img < KERNEL_IMG_HI:
            return "kernel"
        return "rom"

    @staticmethod
    def region_bounds(region):
        if region == "shell":
            return SHELL_IMG_LO, SHELL_IMG_HI
        if region == "kernel":
            return KERNEL_IMG_LO, KERNEL_IMG_HI
        return ROM_IMAGE, ROM_IMAGE + BIOS_SIZE

    def runtime_of(self, img):
        r = self.region_of(img)
        if r == "shell":
            return SHELL_RAM + (img - SHELL_IMG_LO)
        if r == "kernel":
            return KERNEL_RAM + (img - KERNEL_IMG_LO)
        return img

    @staticmethod
    def image_of(addr):
        """Image address of a guest code address in any of its forms, or None."""
        if addr & 3:
            return None
        if addr >= 0xC0000000:
            return None
        phys = addr & 0x1FFFFFFF
        if phys < 0x800000:
            phys &= 0x1FFFFF
            if KERNEL_RAM <= phys < KERNEL_RAM + KERNEL_MAX:
                return KERNEL_IMG_LO + (phys - KERNEL_RAM)
            if 0x30000 <= phys < 0x30000 + SHELL_MAX:
                return SHELL_IMG_LO + (phys - 0x30000)
            return None
        if 0x1FC00000 <= phys < 0x1FC00000 + BIOS_SIZE:
            return ROM_IMAGE + (phys - 0x1FC00000)
        return None

    def key_of(self, img):
        if self.region_of(img) == "kernel":
            return img - 0xBFC1DFD4
        return img - 0xA0000000

    @staticmethod
    def step_mask(i):
        return mips.fields_mask(i)

    def names(self, i):
        """Registers the instruction reads or writes (r0 left out)."""
        return mips.names(i)

    def func_name(self, key):
        return "%s_func_%08X" % (self.prefix, key)


class BiosImage:
    """The image's words, decoded once each (gte: whether the GTE's words are code here)."""

    def __init__(self, data, gte=False):
        self.data = data
        self.gte = gte
        self.words = struct.unpack("<%dI" % (len(data) // 4), data)
        self._insn = {}

    def word(self, img):
        off = img - ROM_IMAGE
        if off < 0 or off >= BIOS_SIZE or off & 3:
            return None
        return self.words[off >> 2]

    def insn(self, img):
        i = self._insn.get(img)
        if i is None:
            w = self.word(img)
            if w is None:
                return None
            i = self._insn[img] = mips.Insn(w, img, self.gte)
        return i

    def decode(self, word):
        return mips.Insn(word, None, self.gte)


class Discovery:
    """Finds functions, block starts and every constant target of a BIOS image."""

    def __init__(self, image, seeds, log, target=None):
        self.img = image
        self.t = target or BiosTarget()
        self.log = log
        self.entries = set()
        self.reachable = set()      # image addresses of decoded instructions (delay slots included)
        self.block_starts = set()   # image addresses where blocks begin
        self.invalid = {}           # image address -> reason
        self.targets = set()        # constant targets (runtime form) that generated code can hand out
        self.outside = set()        # constant targets that name no BIOS code
        self.restore_jr = set()     # image addresses of JR ra that end the register-restore routine
        self.pending = []
        for s in seeds:
            self.add_entry(s)

    def add_entry(self, img):
        if img is None or self.img.word(img) is None:
            return
        if img not in self.entries:
            self.entries.add(img)
            self.block_starts.add(img)
            self.pending.append(img)

    def add_block(self, img):
        if img is None:
            return
        self.block_starts.add(img)
        if img not in self.reachable:
            self.pending.append(img)

    def note_target(self, target):
        img = self.t.image_of(target)
        if img is None or self.img.word(img) is None:
            self.outside.add(target)
            return None
        self.targets.add(target)
        return img

    def explore(self, start):
        addr = start
        region = self.t.region_of(start)
        lo, hi = self.t.region_bounds(region)
        while lo <= addr < hi:
            if addr in self.reachable:
                return
            i = self.img.insn(addr)
            if i is None:
                return
            if i.kind == "invalid":
                self.invalid[addr] = i.name
                self.add_entry(addr)
                return
            self.reachable.add(addr)
            if not is_control(i):
                if i.kind == "syscall":
                    self.add_block(addr + 4)
                if i.kind == "break":
                    return
                addr += 4
                continue
            slot = self.img.insn(addr + 4)
            if slot is None or slot.kind == "invalid" or is_control(slot):
                self.invalid[addr] = "control transfer without a plain delay slot"
                self.reachable.discard(addr)
                self.add_entry(addr)
                return
            self.reachable.add(addr + 4)
            rt = self.t.runtime_of(addr)
            if i.kind in ("branch", "j", "jal"):
                tgt = self.note_target(branch_target(i, rt))
                if i.kind == "jal":
                    self.add_entry(tgt)
                else:
                    self.add_block(tgt)
            if i.kind == "branch" and always_taken(i):
                return
            if i.kind in ("branch", "jal", "jalr"):
                self.add_block(addr + 8)
                self.targets.add(rt + 8)
                if i.kind == "branch":
                    addr += 8
                    continue
                addr += 8
                continue
            return  # j, jr

    def run(self):
        rounds = 0
        while self.pending:
            rounds += 1
            while self.pending:
                self.explore(self.pending.pop())
            self.scan_constants()
            self.scan_data()
        self.log("discovery converged after %d rounds" % rounds)
        self.close_functions()

    # A code address built by a lui/addiu (or ori) pair.
    def scan_constants(self):
        for addr in sorted(self.reachable):
            i = self.img.insn(addr)
            if i.name != "lui" or i.rt == 0:
                continue
            reg, hi = i.rt, i.imm << 16
            value = None
            for k in range(1, 8):
                j = self.img.insn(addr + 4 * k)
                if j is None or (addr + 4 * k) not in self.reachable:
                    break
                if j.name in ("addiu", "ori") and j.rs == reg:
                    value = (hi + j.simm) & 0xFFFFFFFF if j.name == "addiu" else hi | j.imm
                    reg = j.rt
                    after = addr + 4 * (k + 1)
                    break
                if is_control(j) or (j.kind in ("alu", "load") and self.dest(j) == reg):
                    break
            if value is None:
                continue
            img = self.t.image_of(value)
            if img is None or img in self.entries or self.img.word(img) in (None, 0):
                continue
            if self.jumps_through(after, reg) or self.function_start_like(img):
                self.note_target(value)
                self.add_entry(img)

    @staticmethod
    def dest(j):
        if j.op == 0:
            return j.rd
        return j.rt

    def jumps_through(self, addr, reg):
        for k in range(8):
            j = self.img.insn(addr + 4 * k)
            if j is None:
                return False
            if j.kind in ("jr", "jalr") and j.rs == reg:
                return True
            if is_control(j) or (j.kind in ("alu", "load") and self.dest(j) == reg):
                return False
        return False

    # Pointer tables: aligned data words naming the start of a function.
    def scan_data(self):
        for off in range(0, BIOS_SIZE, 4):
            img = ROM_IMAGE + off
            if img in self.reachable:
                continue
            v = self.img.words[off >> 2]
            if v < KERNEL_RAM:
                continue
            t = self.t.image_of(v)
            if t is None or t in self.entries or not self.function_start_like(t):
                continue
            self.note_target(v)
            self.add_entry(t)

    def function_start_like(self, img):
        w = self.img.word(img)
        if not w or self.img.decode(w).kind == "invalid":  # text that follows a jump-like word is no function
            return False
        if img in (ROM_IMAGE, SHELL_IMG_LO, KERNEL_IMG_LO):
            return True
        k, skipped = img - 4, 0
        while skipped < 3 and self.img.word(k) == 0:
            k -= 4
            skipped += 1
        prev = self.img.word(k)
        if prev is None:
            return False
        if skipped and self.unconditional(prev):
            return True
        before = self.img.word(k - 4)
        return before is not None and self.unconditional(before) and not self.unconditional(prev)

    def unconditional(self, word):
        i = self.img.decode(word)
        return i.kind in ("j", "jr") or always_taken(i)

    def close_functions(self):
        """Reachable code below a region's first entry becomes an entry of its own."""
        for region in ("rom", "shell", "kernel"):
            ents = sorted(e for e in self.entries if self.t.region_of(e) == region)
            code = sorted(a for a in self.block_starts if self.t.region_of(a) == region and a in self.reachable)
            if code and (not ents or code[0] < ents[0]):
                self.entries.add(code[0])

    def find_restore_routines(self, functions):
        for f in functions:
            for a in f.addrs:
                i = self.img.insn(a)
                if i.kind != "jr" or i.rs != 31:
                    continue
                bases = {}
                b = a + 4
                while b >= f.entry and b in f.addr_set:
                    j = self.img.insn(b)
                    if j.name == "lw" and j.rs != 29:
                        bases.setdefault(j.rs, set()).add(j.rt)
                    if b != a + 4 and b in self.block_starts:
                        break
                    b -= 4
                # A whole saved context: ra, sp and the callee-saved s0-s7 from one buffer.
                if any({29, 31} <= v and len(v & set(range(16, 24))) == 8 for v in bases.values()):
                    self.restore_jr.add(a)


class Function:
    def __init__(self, entry, addrs, resume, invalid, target):
        self.entry = entry
        self.key = target.key_of(entry)
        self.addrs = addrs
        self.addr_set = set(addrs)
        self.resume = resume
        self.invalid = invalid
        self.name = target.func_name(self.key)

    def resume_name(self, img):
        return "%s_cont_%08X" % (self.name, img)

    @property
    def body_end(self):
        return (max(self.addrs) + 4) if self.addrs else self.entry + 4


def build_functions(d):
    t, functions = d.t, []
    for region in ("rom", "shell", "kernel"):
        lo, hi = t.region_bounds(region)
        ents = sorted(e for e in d.entries if t.region_of(e) == region)
        for n, e in enumerate(ents):
            end = ents[n + 1] if n + 1 < len(ents) else hi
            if e in d.invalid:
                functions.append(Function(e, [], [], d.invalid[e], t))
                continue
            addrs = sorted(a for a in d.reachable if e <= a < end and t.region_of(a) == region)
            resume = sorted(a for a in d.block_starts if e < a < end and a in d.reachable and t.region_of(a) == region)
            functions.append(Function(e, addrs, resume, None, t))
    return functions


class ShadowModel:
    """The load-delay bookkeeping of psx_cycles.h (a step, a timed RAM load) on known values: the
    entries of reg_delay and the four scalars. Entries not set read as 0; every entry read or
    written is remembered (the footprint)."""

    def __init__(self, delay=None, di=0, pld=0, plr=32, last=32):
        self.delay = dict(delay or {})
        self.di, self.pld, self.plr, self.last = di, pld, plr, last
        self.footprint = set()

    def copy(self):
        return ShadowModel(self.delay, self.di, self.pld, self.plr, self.last)

    def get(self, e):
        self.footprint.add(e)
        return self.delay.get(e, 0)

    def put(self, e, v):
        self.footprint.add(e)
        self.delay[e] = v & 0xFF

    def shadow(self):
        """The cycle an instruction charges, or the load shadow it takes instead."""
        s = self.get(self.di)
        if s:
            self.put(self.di, s - 1)
            return 0
        return 1

    def clear(self, regs):
        for r in range(32):
            if (regs >> r) & 1:
                self.put(r, 0)

    def step(self, regs):
        charged = self.shadow()
        p = self.plr
        self.clear(regs & ~1)
        self.put(p, self.pld)
        self.last = p
        self.di |= p & 31
        self.plr = 32
        return charged

    def load(self, rt, regs, wide):
        """A RAM load; wide (word and halfword) also clears entry 0 when named, and the scratch
        entry when nothing is."""
        charged = self.shadow()
        old, di = self.plr, self.di
        if wide and regs == 0:
            self.put(32, 0)
        self.clear(regs if wide else regs & ~1)
        p = 0 if rt == old else old
        self.put(p, self.pld)
        self.last = p
        self.put(di | (p & 31), 0)
        self.di, self.pld, self.plr = 0, 5, rt & 31
        return charged + (7 if p == 32 else 5)

    def same(self, other, entries):
        return ((self.di, self.pld, self.plr, self.last) == (other.di, other.pld, other.plr, other.last) and
                all(self.delay.get(e, 0) == other.delay.get(e, 0) for e in entries))


class ContractEmitter(emitter.Emitter):
    """Translates one function into C++ following the compiled-code contract."""

    def __init__(self, image, fn, restore_jr, entries, target):
        super().__init__()
        self.img = image
        self.t = target
        self.f = fn
        self.restore_jr = restore_jr
        self.entries = entries
        self.resume = set(fn.resume)
        self.steps = []  # register masks of the steps not yet written
        self.pending = None  # at this point: None unknown, 32 no load pending, r a load of r pending
        # The scratch shadow holds pending_load_delay and last_load_reg is 32: steps with no load
        # pending ran since the last load, label or call.
        self.tail = False
        self.falls = True  # the code written so far can run into what comes next
        self.tables = []
        used = written = 0
        for a in fn.addrs:
            i = image.insn(a)
            used |= target.names(i)
            written |= writes(i)
        regs = [r for r in range(1, 32) if (used >> r) & 1]
        # Guest registers live in locals; CPUState gets them back before every call out of the
        # body and at its exit, and they are read again after a call.
        self.decl = [self.declare(regs)] if regs else []
        self.spill_def = " ".join(self.write_back([r for r in regs if (written >> r) & 1]) +
                                  ["psx_cc_spill(cpu, lc, held, holding)"])
        self.reload_def = " ".join(self.read_again(regs) + ["psx_cc_reload(cpu, lc, held, holding)"])
        # The write-back of a path the body rarely takes (a miss, the devices due, a bus access):
        # the call to a cold function makes the compiler put the whole path out of the hot code.
        # Calls made on every pass (syscall, GTE general path, the exit) write back plainly.
        self.spill_text = "psx_cc_cold(); PSX_CC_SPILL;"
        self.plain_spill_text = "PSX_CC_SPILL;"
        self.reload_text = "PSX_CC_RELOAD;"

    def fetch(self, img, depth):
        self.flush_steps(depth)
        pc = hx(self.t.runtime_of(img))
        if self.t.runtime_of(img) > 0x9FFFFFFF:  # uncached: always a miss, taken inline
            self.w("if (const int k = psx_cc_fetch_uncached(cpu, %s, lc, held, holding)) { %s psx_cc_fetch_out(k, cpu, %s, held, holding); %s }"
                   % (pc, self.spill_text, pc, self.reload_text), depth)
            return
        self.w("if (__builtin_expect(!psx_cc_hit(%s), 0)) if (const int k = psx_cc_fetch_cached(cpu, %s, lc, held, holding)) { %s psx_cc_fetch_out(k, cpu, %s, held, holding); %s }"
               % (pc, pc, self.spill_text, pc, self.reload_text), depth)

    def place_label(self, img):
        self.flush_steps(1)
        self.out.append("%s:" % self.label(img))
        self.pending = None  # other paths join here
        self.tail = False

    def slot_pending(self, slot_img):
        """What a jump leaves pending, from its delay slot: 32 nothing, None unknown."""
        s = self.img.insn(slot_img)
        if s.kind == "ext":
            return None
        if s.kind == "load":
            return s.rt if s.rt else None
        if s.kind in ("syscall", "break") or s.name == "rfe":
            return None
        return 32

    def jumps_in(self):
        """Per label of this function: what the jumps to it inside the function leave pending."""
        f = self.f
        seen = {}
        n = 0
        while n < len(f.addrs):
            a = f.addrs[n]
            i = self.img.insn(a)
            if not is_control(i):
                n += 1
                continue
            n += 2
            state = self.slot_pending(a + 4)
            targets = []
            if i.kind == "branch" or i.kind == "j":
                targets.append(self.t.image_of(branch_target(i, self.t.runtime_of(a))))
            if self.falls_after(i) and a + 4 in self.resume:
                targets.append(a + 8)  # the not-taken path jumps over the delay slot's own block
            for t in targets:
                if t is not None and t in self.resume and t in f.addr_set:
                    seen.setdefault(t, set()).add(state)
        return seen

    def call(self, lines, depth, resumes=True):
        """A runtime call: the locals go back to CPUState and the held cycles to the batch first;
        when the call returns, the body reads its locals again and asks again whether it can
        hold its cycles. A call that ends the body leaves without writing the locals back."""
        self.tail = False
        self.w(self.plain_spill_text, depth)
        self.w("psx_cyc_commit(held);", depth)
        for line in lines:
            self.w(line.replace("goto x_exit;", "goto x_done;"), depth)
        if resumes:
            self.w("holding = psx_cyc_holding();", depth)
            self.w(self.reload_text, depth)

    def out_of_line(self, test, lines, depth):
        """`if (test) { write back; lines; read again }`: a cold path that calls out."""
        self.w("if (%s) { %s %s %s }" % (test, self.spill_text, " ".join(lines), self.reload_text), depth)

    def flush_cycles(self, depth):
        self.w("if (const int k = psx_cc_flush(lc, held, holding)) { %s psx_cc_flush_out(k, held, holding); %s }"
               % (self.spill_text, self.reload_text), depth)

    def irq_check(self, pc, depth):
        self.out_of_line("__builtin_expect(!psx_cc_irq_quiet(lc, %s), 0)" % pc,
                         ["psx_check_interrupts_at(cpu, %s);" % pc, "holding = psx_cyc_holding();"], depth)

    def step_table(self, masks):
        """A PsxStepRun over the steps with these register masks, in order, and its named mask."""
        n = len(masks)
        named = 0
        shadow_max = [n] * 32
        for j, m in enumerate(masks):
            for r in range(1, 32):
                if (m >> r) & 1:
                    named |= 1 << r
                    shadow_max[r] = min(shadow_max[r], j + 1)
        name = "kStepRun_%s_%d" % (self.f.name, len(self.tables))
        self.tables.append("static const PsxStepRun %s = {0x%Xu, {%s}};"
                           % (name, named, ", ".join(str(v) for v in shadow_max)))
        return "0x%Xu, %s" % (named, name)

    def flush_steps(self, depth):
        """Writes the steps held back as one run.

        Steps are held back until the next thing that can see the cycle count or the load
        shadows (a fetch, a load, a store, a call, a label, the flush before leaving): the words
        between them only compute registers. Where the previous instruction is known (no load,
        or a load of a known register), the run is resolved for it here; a body that cannot
        hold its cycles takes the steps one by one."""
        steps, self.steps = self.steps, []
        if not steps:
            return
        first, tail, n = steps[0], steps[1:], len(steps) - 1
        r = self.pending
        known = ", false" if self.tail else ""
        if r == 32:
            book = "psx_cc_quiet_book(cpu, lc, 0x%Xu, %d, %s%s)" % (first, n, self.step_table(steps), known)
            self.tail = True
        elif r is not None and r != 0:
            rest = 0
            cap = n
            for j, m in enumerate(tail):
                rest |= m
                if (m >> r) & 1:
                    cap = min(cap, j + 1)
            book = "psx_cc_after_load_book(cpu, lc, %d, 0x%Xu, %d, %d, 0x%Xu)" % (r, first & ~1, n, cap, rest & ~1)
            self.tail = n > 0
        else:
            book = "psx_cc_run_book(cpu, lc, 0x%Xu, %d, %s%s)" % (first, n, self.step_table(tail), known if n else "")
            self.tail = n > 0
        name = "kSteps_%s_%d" % (self.f.name, len(self.tables))
        self.tables.append("static const uint32_t %s[] = {%s};" % (name, ", ".join("0x%Xu" % m for m in steps)))
        self.w("if (__builtin_expect(holding, 1)) held += %s; else { %s psx_cyc_step_list(cpu, %s, %d); %s }"
               % (book, self.spill_text, name, len(steps), self.reload_text), depth)
        self.pending = 32

    def leave_to(self, target_rt, depth):
        """Continue at a constant successor: a label of this function, or leave."""
        img = self.t.image_of(target_rt)
        if img is not None and img in self.resume and img in self.f.addr_set:
            self.w("goto %s;" % self.label(img), depth)
        else:
            self.w("cpu->pc = %s;" % hx(target_rt), depth)
            self.w("goto x_exit;", depth)

    # ---- loops whose load-delay shadows are proven empty ----
    # A loop of one block (its label, words up to a conditional branch back to it, the delay slot)
    # is modelled once: when the shadows the block reads and writes hold the values the block
    # leaves in them (a fixed point of its bookkeeping), every round charges the same cycles and
    # writes the same values back. The label checks that once; a round whose cache lines are
    # present, loads and stores plain RAM and time short of the devices' turn then runs without
    # bookkeeping (nothing written, its cycles one constant), and its branch back comes again
    # without the check. Any other round runs in the general form.
    FAST_LOADS = {"lw": 4, "lh": 2, "lhu": 2, "lwl": 4, "lwr": 4, "lb": 1, "lbu": 1}
    FAST_STORES = {"sw": 4, "sh": 2, "sb": 1}

    def fast_loops(self):
        f, plans = self.f, {}
        for b in f.addrs:
            i = self.img.insn(b)
            if i.kind != "branch" or always_taken(i) or i.name.endswith("al"):
                continue
            t = self.t.image_of(branch_target(i, self.t.runtime_of(b)))
            if t is None or t >= b or t not in self.resume or t in plans or self.t.runtime_of(t) > 0x9FFFFFFF:
                continue
            words = list(range(t, b, 4))
            if (any(a not in f.addr_set or is_control(self.img.insn(a)) for a in words + [b + 4]) or
                    any(a in self.resume for a in range(t + 4, b + 8, 4))):
                continue
            plan = self.fast_plan(t, b, words)
            if plan:
                plans[t] = plan
        return plans

    def fast_round(self, ops, start):
        """One round of ops on a copy of start: (end state, cycles), or None where a byte load could
        not be sure of taking its inline path."""
        m = start.copy()
        cycles = since = 0
        for a, i in ops:
            if i.kind == "load":
                wide = self.FAST_LOADS[i.name] != 1
                if not wide and since == 0 and m.delay.get(m.di, 0) != 0:
                    return None  # its inline path also needs cycles held or no shadow left
                c = m.load(i.rt, self.t.step_mask(i), wide)
                since = 0 if not wide else since + c
            else:
                c = m.step(self.t.step_mask(i))
                since += c
            cycles += c
        return m, cycles

    def fast_plan(self, t, b, words):
        branch, slot = self.img.insn(b), self.img.insn(b + 4)
        ops, written = [], 0
        for a in words + [b, b + 4]:
            i = branch if a == b else self.img.insn(a)
            if a != b:
                if i.kind == "load" and i.name in self.FAST_LOADS or i.kind == "store" and i.name in self.FAST_STORES:
                    if (written >> i.rs) & 1:
                        return None  # the address is not known before the round starts
                elif self.alu(i) is None:
                    return None
                written |= writes(i)
            ops.append((a, i))
        if not any(i.kind == "load" for _a, i in ops):
            named = 0
            for _a, i in ops:
                named |= self.t.step_mask(i) & ~1
            return {"branch": b, "ops": ops, "cycles": len(ops), "named": named, "state": None}
        state = ShadowModel()
        for _ in range(4):
            r = self.fast_round(ops, state)
            if r is None:
                return None
            end, cycles = r
            again = self.fast_round(ops, end)
            if again is None:
                return None
            end2, cycles2 = again
            if end2.same(end, end2.footprint):
                return {"branch": b, "ops": ops, "cycles": cycles2, "state": end, "footprint": end2.footprint}
            state = end
        return None

    def fast_check(self, plan):
        """The test that the shadows hold the loop's fixed point."""
        st = plan["state"]
        if st is None:
            terms = ["cpu->reg_delay[lc.di]", "(cpu->reg_delay[32] ^ (uint8_t)lc.pld)"]
            terms += ["cpu->reg_delay[%d]" % r for r in range(1, 32) if (plan["named"] >> r) & 1]
            head = "(lc.plr == 32u) & (cpu->last_load_reg == 32u)"
        else:
            terms = [("cpu->reg_delay[%d]" % e) if not st.delay.get(e, 0) else
                     "(cpu->reg_delay[%d] ^ %du)" % (e, st.delay[e]) for e in sorted(plan["footprint"])]
            head = ("(lc.plr == %du) & (lc.di == %du) & (lc.pld == %du) & (cpu->last_load_reg == %du)"
                    % (st.plr, st.di, st.pld, st.last))
        return "%s & ((%s) == 0)" % (head, " | ".join(terms))

    def emit_fast(self, t, plan):
        """The loop's checked entry (at its label) and its rounds without bookkeeping."""
        label = self.label(t)
        b, ops = plan["branch"], plan["ops"]
        R = self.reg
        self.w("if (!(%s)) goto %s_g;" % (self.fast_check(plan), label))
        self.out.append("%s_f:" % label)
        conds = ["holding", "psx_cc_time_left(lc, held, %du)" % plan["cycles"]]
        conds += ["psx_cc_hit(%s)" % hx(self.t.runtime_of(a)) for a, _i in ops if a == t or self.t.runtime_of(a) % 16 == 0]
        for a, i in ops:
            ea = "%s + %s" % (R(i.rs), hx(i.simm))
            if i.kind == "load":
                width = self.FAST_LOADS[i.name]
                if i.name in ("lwl", "lwr"):
                    conds.append("psx_cc_ram((%s) & ~3u, 0u)" % ea)
                else:
                    conds.append("psx_cc_ram(%s, %du)" % (ea, {"lw": 3, "lh": 1, "lhu": 1}.get(i.name, 0)))
                if width == 1 and "psx_cc_ram_reads_plain()" not in conds:
                    conds.append("psx_cc_ram_reads_plain()")
            elif i.kind == "store":
                width = self.FAST_STORES[i.name]
                if width != 1:
                    conds.append("(((%s) & %du) == 0)" % (ea, width - 1))
                conds.append("psx_cc_store_direct<%d>(cpu, %s)" % (width, ea))
        self.w("if (__builtin_expect(!(%s), 0)) goto %s_g;" % (" && ".join(conds), label))
        self.w("{")
        self.w("psx_cc_fast_round();", 2)
        for a, i in ops:
            ea = "%s + %s" % (R(i.rs), hx(i.simm))
            if a == b:
                if i.name in ("beq", "bne"):
                    self.w("const uint32_t br_a = %s, br_b = %s;" % (R(i.rs), R(i.rt)), 2)
                else:
                    self.w("const int32_t br_a = (int32_t)%s;" % R(i.rs), 2)
            elif i.kind == "load":
                width = self.FAST_LOADS[i.name]
                read = {4: "psx_cc_ram_word", 2: "psx_cc_ram_half", 1: "psx_cc_ram_byte"}[width]
                src = "ea & ~3u" if i.name in ("lwl", "lwr") else "ea"
                expr = {"lw": "v", "lbu": "v & 0xFFu", "lhu": "v & 0xFFFFu", "lb": "(uint32_t)(int32_t)(int8_t)v",
                        "lh": "(uint32_t)(int32_t)(int16_t)v", "lwl": "mips_lwl(%s, v, ea)" % R(i.rt),
                        "lwr": "mips_lwr(%s, v, ea)" % R(i.rt)}[i.name]
                self.w("{ const uint32_t ea = %s; const uint32_t v = %s(%s);%s }"
                       % (ea, read, src, (" g%d = %s;" % (i.rt, expr)) if i.rt else ""), 2)
            elif i.kind == "store":
                self.w("g_debug_last_store_pc = %s;" % hx(a), 2)
                self.w("psx_cc_store_ram<%d>(cpu, %s, %s);" % (self.FAST_STORES[i.name], ea, R(i.rt)), 2)
            else:
                reg, expr = self.alu(i)
                if reg:
                    self.w("g%d = %s;" % (reg, expr), 2)
        self.w("lc.cyc += held + %du;" % plan["cycles"], 2)
        self.w("held = 0;", 2)
        branch = self.img.insn(b)
        cond = {"beq": "br_a == br_b", "bne": "br_a != br_b", "blez": "br_a <= 0", "bgtz": "br_a > 0",
                "bltz": "br_a < 0", "bgez": "br_a >= 0"}[branch.name]
        target = hx(branch_target(branch, self.t.runtime_of(b)))
        self.w("if (%s) {" % cond, 2)
        # After a check that called out, the shadows are as the call left them: the label asks again.
        self.w("if (__builtin_expect(!psx_cc_irq_quiet(lc, %s), 0)) { %s psx_check_interrupts_at(cpu, %s); "
               "holding = psx_cyc_holding(); %s goto %s; }" % (target, self.spill_text, target, self.reload_text, label), 3)
        self.w("goto %s_f;" % label, 3)
        self.w("}", 2)
        nxt = b + 8
        self.irq_check(hx(self.t.runtime_of(nxt)), 2)
        if nxt in self.f.addr_set:
            self.w("goto %s;" % self.label(nxt), 2)
        else:
            self.w("cpu->pc = %s;" % hx(nxt), 2)
            self.w("goto x_exit;", 2)
        self.w("}")
        self.out.append("%s_g:" % label)

    def emit(self):
        f = self.f
        out = self.out
        if f.invalid is not None:
            out.append("void %s(CPUState* cpu) {" % f.name)
            self.w("psx_unknown_dispatch(cpu, %s, %s);" % (hx(f.entry), hx(f.key)))
            out.append("}")
            return out
        out.append("#define PSX_CC_SPILL %s" % self.spill_def)
        out.append("#define PSX_CC_RELOAD %s" % self.reload_def)
        out.append("void %s(CPUState* cpu) {" % f.name)
        self.w("g_psx_cyc_bb_defer += 1;")
        self.w("g_psx_last_fn_entry = %s;" % hx(f.key))
        self.w("uint32_t held = 0;  // cycles charged, not yet in the batch")
        self.w("bool holding = psx_cc_holding_at_entry();")
        self.w("PsxCcLocals lc;")
        for line in self.decl:
            self.w(line)
        self.w(self.reload_text)
        if f.resume:
            self.w("if (cpu->pc != 0) {")
            self.w("const uint32_t resume = cpu->pc;", 2)
            self.w("cpu->pc = 0;", 2)
            self.w("switch (resume) {", 2)
            cases = len(out)
            for r in f.resume:
                self.w("case %s: goto %s;" % (hx(r), self.label(r)), 2)
            self.w("default: break;", 2)
            self.w("}", 2)
            self.w("}")
        addrs = f.addrs
        jumps_in = self.jumps_in()
        fast = self.fast_loops()
        n = 0
        while n < len(addrs):
            a = addrs[n]
            i = self.img.insn(a)
            block = a == f.entry or a in self.resume
            if block and a != f.entry:
                self.flush_steps(1)
                states = set(jumps_in.get(a, ()))
                if self.falls:
                    states.add(self.pending)
                if states == {32} and i.kind == "load":
                    # Every path inside the function arrives with no load pending: the block's
                    # load is resolved for that; a resume from the dispatcher takes it as it is.
                    label = self.label(a)
                    out[cases + f.resume.index(a)] = "        case %s: goto %s_r;" % (hx(a), label)
                    if self.falls:
                        self.w("goto %s;" % label)
                    out.append("%s_r:" % label)
                    self.pending = None
                    self.tail = False
                    self.fetch(a, 1)
                    self.simple(a, i, 1)
                    self.w("goto %s_a;" % label)
                    out.append("%s:" % label)
                    if a in fast:
                        self.emit_fast(a, fast[a])
                    self.pending = 32
                    self.tail = False
                    self.fetch(a, 1)
                    self.simple(a, i, 1)
                    out.append("%s_a:" % label)
                    self.falls = True
                    self.fall_through_if_needed(a, 1)
                    n += 1
                    continue
                self.place_label(a)
                if a in fast:
                    self.emit_fast(a, fast[a])
            # Cache lines are those of the address the code runs at (the kernel image is
            # not line-aligned in ROM).
            if block or self.t.runtime_of(a) % 16 == 0:
                self.fetch(a, 1)
            if is_control(i):
                self.control(a, i)
                n += 2  # delay slot emitted inline
                slot = a + 4
                self.falls = self.falls_after(i) and a + 8 in f.addr_set
                if slot in self.resume:
                    # A block start inside a delay slot: run it on its own.
                    nxt = a + 8
                    self.w("goto %s;" % self.label(nxt)) if self.falls_after(i) and nxt in self.resume else None
                    self.place_label(slot)
                    self.fetch(slot, 1)
                    self.simple(slot, self.img.insn(slot), 1)
                    self.fall_through_if_needed(slot, 1)
                    self.falls = slot + 4 in f.addr_set
                continue
            self.simple(a, i, 1)
            if i.kind == "break":
                self.falls = False
                n += 1
                continue
            self.fall_through_if_needed(a, 1)
            self.falls = a + 4 in f.addr_set
            n += 1
        self.flush_steps(1)
        out.append("x_exit:")
        self.w(self.plain_spill_text)
        out.append("x_done:")
        self.w("psx_cyc_bb_defer_end();")
        out.append("}")
        out.append("#undef PSX_CC_SPILL")
        out.append("#undef PSX_CC_RELOAD")
        return self.tables + out

    def falls_after(self, i):
        return i.kind == "branch" and not always_taken(i)

    def fall_through_if_needed(self, a, depth):
        """After a plain instruction: leave when the next one belongs to another function."""
        nxt = a + 4
        if nxt in self.f.addr_set:
            return
        self.flush_steps(depth)
        self.flush_cycles(depth)
        self.irq_check(hx(self.t.runtime_of(nxt)), depth)
        self.w("cpu->pc = %s;" % hx(nxt), depth)
        self.w("goto x_exit;", depth)

    def control(self, a, i):
        rt = self.t.runtime_of(a)
        slot_img = a + 4
        slot = self.img.insn(slot_img)
        self.steps.append(self.t.step_mask(i))
        self.w("{")
        k = i.kind
        link = rt + 8
        R = self.reg
        if k == "branch":
            if i.name in ("beq", "bne"):
                self.w("const uint32_t br_a = %s, br_b = %s;" % (R(i.rs), R(i.rt)), 2)
            else:
                self.w("const int32_t br_a = (int32_t)%s;" % R(i.rs), 2)
            if i.name.endswith("al"):
                self.w("g31 = %s;" % hx(link), 2)
        elif k == "jal":
            self.w("g31 = %s;" % hx(link), 2)
        elif k == "jalr":
            self.w("const uint32_t jr_t = %s;" % R(i.rs), 2)
            if i.rd:
                self.w("g%d = %s;" % (i.rd, hx(link)), 2)
        elif k == "jr":
            self.w("const uint32_t jr_t = %s;" % R(i.rs), 2)
        if self.t.runtime_of(slot_img) % 16 == 0:
            self.fetch(slot_img, 2)
        self.simple(slot_img, slot, 2)
        if k == "jal" or (k == "branch" and i.name.endswith("al")):
            self.w("g31 = %s;" % hx(link), 2)
        if k == "jalr" and i.rd:
            self.w("g%d = %s;" % (i.rd, hx(link)), 2)
        self.flush_steps(2)
        self.flush_cycles(2)
        if k in ("jr", "jalr"):
            self.irq_check("jr_t", 2)
            self.w("cpu->pc = jr_t;", 2)
            if a in self.restore_jr:
                self.w(self.spill_text, 2)
                self.w("psx_restore_state_escape();", 2)
                self.w("goto x_done;", 2)
            else:
                self.w("goto x_exit;", 2)
            self.w("}")
            return
        target = branch_target(i, rt)
        if k == "jal":
            self.irq_check(hx(target), 2)
            self.w("cpu->pc = %s;" % hx(target), 2)
            self.w("goto x_exit;", 2)
            self.w("}")
            return
        if k == "j" or always_taken(i):
            self.irq_check(hx(target), 2)
            self.leave_to(target, 2)
            self.w("}")
            return
        cond = {"beq": "br_a == br_b", "bne": "br_a != br_b", "blez": "br_a <= 0", "bgtz": "br_a > 0",
                "bltz": "br_a < 0", "bgez": "br_a >= 0", "bltzal": "br_a < 0", "bgezal": "br_a >= 0"}[i.name]
        self.w("if (%s) {" % cond, 2)
        self.irq_check(hx(target), 3)
        self.leave_to(target, 3)
        self.w("}", 2)
        nxt = a + 8
        self.irq_check(hx(self.t.runtime_of(nxt)), 2)
        if nxt not in self.f.addr_set:
            self.w("cpu->pc = %s;" % hx(nxt), 2)
            self.w("goto x_exit;", 2)
        self.w("}")

    def simple(self, a, i, d):
        """A non-control instruction at image address a (nesting depth d)."""
        if i.kind == "ext":
            return self.simple_ext(a, i, d)
        w = self.w
        n = i.name
        R = self.reg
        def setr(reg, expr):
            if reg:
                w("%s = %s;" % (R(reg), expr), d)
        if i.kind == "load":
            self.flush_steps(d)
            w("{", d)
            w("const uint32_t ea = %s + %s;" % (R(i.rs), hx(i.simm)), d + 1)
            mask = "0x%Xu" % self.t.step_mask(i)
            quiet = "true" if self.pending == 32 else "false"
            known = ", false" if self.pending == 32 and self.tail else ""
            self.tail = False
            width = 4 if n in ("lw", "lwl", "lwr") else 2 if n in ("lh", "lhu") else 1
            src = "ea & ~3u" if n in ("lwl", "lwr") else "ea"
            align = {"lw": 3, "lh": 1, "lhu": 1}.get(n, 0)
            w("uint32_t v;", d + 1)
            if width != 1:
                # One test for the fast path; a misaligned address finds the trap on the other.
                w("if (__builtin_expect(holding & psx_cc_ram(%s, %du), 1)) v = psx_cc_load_fast<%d, %s>(cpu, lc, %s, %d, %s, held%s);"
                  % (src, align, width, quiet, src, i.rt, mask, known), d + 1)
                w("else {", d + 1)
                if align:
                    w("if (ea & %du) { %s psx_cyc_commit(held); psx_unaligned_access(cpu, ea, %s); goto x_done; }"
                      % (align, self.spill_text, hx(a)), d + 2)
                w("%s v = psx_cc_load_out<%d>(cpu, %s, %d, %s, held, holding); %s"
                  % (self.spill_text, width, src, i.rt, mask, self.reload_text), d + 2)
                w("}", d + 1)
            else:
                # RAM inline; the devices' turn when the load's cycles reach it; the rest out of line.
                w("const int k = psx_cc_load_byte_book(cpu, lc, ea, %d, %s, held, holding);" % (i.rt, mask), d + 1)
                w("if (__builtin_expect(k == 0, 1)) v = psx_cc_ram_byte(ea);", d + 1)
                w("else if (k == 1) { %s v = psx_cc_load_byte_due(cpu, ea, %d, holding); %s }"
                  % (self.spill_text, i.rt, self.reload_text), d + 1)
                w("else { %s v = psx_cc_load_out<1>(cpu, ea, %d, %s, held, holding); %s }"
                  % (self.spill_text, i.rt, mask, self.reload_text), d + 1)
            expr = {"lw": "v", "lbu": "v & 0xFFu", "lhu": "v & 0xFFFFu",
                    "lb": "(uint32_t)(int32_t)(int8_t)v", "lh": "(uint32_t)(int32_t)(int16_t)v",
                    "lwl": "mips_lwl(%s, v, ea)" % R(i.rt), "lwr": "mips_lwr(%s, v, ea)" % R(i.rt)}[n]
            if i.rt:
                w("%s = %s;" % (R(i.rt), expr), d + 1)
            w("}", d)
            self.pending = i.rt
            return
        simple = self.alu(i)
        if simple:  # registers only: the step is held back (flush_steps)
            self.steps.append(self.t.step_mask(i))
            reg, expr = simple
            if n == "sll" and reg == 0:
                return  # NOP and other writes to r0
            setr(reg, expr)
            return
        rs, rt = R(i.rs), R(i.rt)
        imm_s = hx(i.simm)
        self.steps.append(self.t.step_mask(i))
        self.flush_steps(d)
        if i.kind == "store":
            # A store straight to RAM sees neither the time nor CPUState; the bus hooks get both.
            width = {"sw": 4, "sh": 2, "sb": 1}[n]
            w("{", d)
            w("const uint32_t ea = %s + %s;" % (R(i.rs), hx(i.simm)), d + 1)
            if n != "sb":
                w("if (ea & %du) { %s psx_cyc_commit(held); psx_unaligned_access(cpu, ea, %s); goto x_done; }"
                  % (width - 1, self.spill_text, hx(a)), d + 1)
            w("g_debug_last_store_pc = %s;" % hx(a), d + 1)
            w("if (__builtin_expect(psx_cc_store_direct<%d>(cpu, ea), 1)) psx_cc_store_ram<%d>(cpu, ea, %s);"
              % (width, width, R(i.rt)), d + 1)
            w("else { %s psx_cyc_commit(held); cpu->write%d(ea, %s); holding = psx_cyc_holding(); %s }"
              % (self.spill_text, 8 * width, R(i.rt), self.reload_text), d + 1)
            w("}", d)
            return
        if i.kind == "syscall":
            w("cpu->pc = %s;" % hx(a), d)
            self.call(["if (psx_syscall(cpu) != 0) goto x_exit;"], d)
            self.pending = None
            return
        if i.kind == "break":
            self.call(["psx_break(cpu, 0x%05Xu, %s);" % ((i.word >> 6) & 0xFFFFF, hx(a)), "goto x_exit;"], d, False)
            return
        if n in ("add", "addi", "sub"):
            rhs = rt if n != "addi" else "(uint32_t)%s" % imm_s
            dst = i.rd if n != "addi" else i.rt
            w("{", d)
            w("uint32_t s;", d + 1)
            w("if (mips_%s_overflows(%s, %s, &s)) { cpu->pc = %s; %s psx_cyc_commit(held); psx_arith_overflow(cpu); goto x_done; }"
              % ("sub" if n == "sub" else "add", rs, rhs, hx(a), self.spill_text), d + 1)
            if dst:
                w("%s = s;" % R(dst), d + 1)
            w("}", d)
            return
        if n == "mfc0":
            setr(i.rt, "cpu->cop0[%d]" % i.rd)
            return
        if n == "mtc0":
            w("cpu->cop0[%d] = %s;" % (i.rd, rt), d)
            w("psx_cc_recheck_calm(cpu, lc);", d)
        elif n == "rfe":
            w("cpu->cop0[%d] = mips_sr_rfe_pop(cpu->cop0[%d]);" % ((COP0_SR,) * 2), d)
            self.call(["psx_rfe_mark_escape();"], d)
            self.pending = None
        elif n in ("mfhi", "mflo"):
            setr(i.rd, "cpu->%s" % n[2:])
            # Most reads find the result ready: the wait (a call) only when it is not.
            self.tail = False
            self.out_of_line("__builtin_expect(!psx_cc_muldiv_ready(cpu, lc, held, holding), 0)",
                             ["psx_cyc_commit(held);", "psx_muldiv_stall(cpu);", "holding = psx_cyc_holding();"], d)
        elif n in ("mthi", "mtlo"):
            w("cpu->%s = %s;" % (n[2:], rs), d)
        elif n in ("mult", "multu", "div", "divu"):
            w("{", d)
            w("const MipsHiLo p = mips_%s(%s, %s);" % (n, rs, rt), d + 1)
            lat = {"mult": "psx_mult_latency_s(%s)" % rs, "multu": "psx_mult_latency_u(%s)" % rs}.get(n, "kMipsDivLatency")
            w("const uint32_t lat = %s;" % lat, d + 1)
            w("cpu->hi = p.hi;", d + 1)
            w("cpu->lo = p.lo;", d + 1)
            w("psx_cc_muldiv_set(cpu, lc, lat, held, holding);", d + 1)
            w("}", d)
        else:
            raise ToolError("no translation for %s at %08X" % (n, a))

    def simple_ext(self, a, i, d):
        """A GTE word, SWL or SWR (a game's executable only)."""
        n = i.name
        self.steps.append(self.t.step_mask(i))
        self.flush_steps(d)
        rs, rt, rd = i.rs, i.rt, i.rd
        ea = "cpu->r[%d] + %s" % (rs, hx(i.simm))
        pgxp = "if (g_pgxp_active) psx_pgxp_cop2(cpu, 0x%08Xu, v, %s);"
        if n == "cop2":
            lines = ["gte_execute(cpu, 0x%07Xu);" % (i.word & 0x1FFFFFF)]
        elif n in ("mfc2", "cfc2"):
            read = "gte_read_data" if n == "mfc2" else "gte_read_ctrl"
            lines = ["{ psx_gte_read(cpu, %d); const uint32_t v = %s(cpu, %d);" % (rt, read, rd),
                     ("cpu->r[%d] = v;" % rt) if rt else "",
                     (pgxp % (i.word, "0")) + " }"]
        elif n == "mtc2":
            lines = ["{ psx_gte_stall(cpu); const uint32_t v = cpu->r[%d]; gte_write_data(cpu, %d, v);" % (rt, rd),
                     (pgxp % (i.word, "0")) + " }"]
        elif n == "ctc2":
            lines = ["psx_gte_stall(cpu); gte_write_ctrl(cpu, %d, cpu->r[%d]);" % (rd, rt)]
        elif n == "lwc2":
            lines = ["{ const uint32_t ea = %s; psx_gte_stall(cpu); const uint32_t v = psx_cyc_lwc2_read(cpu, ea);" % ea,
                     "gte_write_data(cpu, %d, v);" % rt, (pgxp % (i.word, "ea")) + " }"]
        elif n == "swc2":
            lines = ["{ const uint32_t ea = %s; psx_gte_stall(cpu); const uint32_t v = gte_read_data(cpu, %d);" % (ea, rt),
                     "g_debug_last_store_pc = %s; psx_store_word(cpu, ea, v); gte_precision_store_word(ea, %d);"
                     % (hx(a), rt), (pgxp % (i.word, "ea")) + " }"]
        else:  # swl, swr
            lines = ["{ const uint32_t ea = %s; const uint32_t m = cpu->read32(ea & ~3u);" % ea,
                     "g_debug_last_store_pc = %s;" % hx(a),
                     "psx_store_word(cpu, ea & ~3u, mips_%s(m, cpu->r[%d], ea)); }" % (n, rt)]
        lines = [line for line in lines if line]
        g_rt = "g%d" % rt if rt else "0u"
        fast = None
        if n in ("mtc2", "ctc2"):
            fast = "gte_write_%s(cpu, %d, %s);" % ("data" if n == "mtc2" else "ctrl", rd, g_rt)
        elif n == "cop2":
            fast = "psx_cc_gte_command(cpu, lc, held, holding, gte_execute, 0x%07Xu);" % (i.word & 0x1FFFFFF)
        elif n == "swc2":
            fast = ("{ const uint32_t ea = %s; if (__builtin_expect(psx_cc_store_direct<4>(cpu, ea), 1)) "
                    "{ g_debug_last_store_pc = %s; psx_cc_store_ram<4>(cpu, ea, gte_read_data(cpu, %d)); } else k = 2; }"
                    % ("g%d + %s" % (rs, hx(i.simm)) if rs else hx(i.simm), hx(a), rt))
        if n in ("mfc2", "cfc2"):
            # The engine's wait and the read on the locals; when the wait makes the devices due,
            # they run before the read, as in psx_gte_read.
            self.tail = False
            self.w("{", d)
            self.w("uint32_t gw;", d + 1)
            self.w("const int k = psx_cc_gte_wait(cpu, lc, held, holding, gw);", d + 1)
            self.w("if (__builtin_expect(k == 0, 1)) { const uint32_t v = %s(cpu, %d); lc.pld = gw; lc.plr = %d;%s }"
                   % (read, rd, rt, " g%d = v;" % rt if rt else ""), d + 1)
            self.w("else if (k == 1) { lc.pld = gw; %s psx_devices_service_to_now(); cpu->pending_load_reg = %d;"
                   " { const uint32_t v = %s(cpu, %d);%s } holding = psx_cyc_holding(); %s }"
                   % (self.spill_text, rt, read, rd, (" cpu->r[%d] = v;" % rt) if rt else "", self.reload_text), d + 1)
            self.w("else {", d + 1)
            self.call(lines, d + 2)
            self.w("}", d + 1)
            self.w("}", d)
        elif n == "lwc2":
            # From RAM with the engine done: the load's timing on the locals, the word read inline.
            self.tail = False
            self.w("{", d)
            self.w("const uint32_t ea = %s + %s;" % ("g%d" % rs if rs else "0u", hx(i.simm)), d + 1)
            self.w("const int k = psx_cc_lwc2_book(cpu, lc, ea, held, holding);", d + 1)
            self.w("if (__builtin_expect(k == 0, 1)) gte_write_data(cpu, %d, psx_cc_ram_word(ea));" % rt, d + 1)
            self.w("else if (k == 1) { %s gte_write_data(cpu, %d, psx_cc_lwc2_due(ea, holding)); %s }"
                   % (self.spill_text, rt, self.reload_text), d + 1)
            self.w("else {", d + 1)
            self.call(lines, d + 2)
            self.w("}", d + 1)
            self.w("}", d)
        elif fast:
            # Nothing tracking precision, the engine's wait on the locals: a move between
            # registers, a command or a store to RAM, which lets nothing outside the body run.
            # When the wait makes the devices due, they run first and the general path follows
            # (its own wait then adds nothing).
            self.tail = False
            self.w("{", d)
            self.w("uint32_t gw;", d + 1)
            self.w("int k = psx_cc_gte_wait(cpu, lc, held, holding, gw);", d + 1)
            self.w("if (__builtin_expect(k == 0, 1)) %s" % fast, d + 1)
            self.w("if (k != 0) {", d + 1)
            self.call(["if (k == 1) psx_devices_service_to_now();"] + lines, d + 2)
            self.w("}", d + 1)
            self.w("}", d)
        else:
            self.call(lines, d)
        self.pending = None


def crc32_of(data):
    import zlib
    return zlib.crc32(data) & 0xFFFFFFFF


def elapsed_text(seconds):
    """m:ss, or h:mm:ss from an hour on."""
    s = int(seconds)
    return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60) if s >= 3600 else "%d:%02d" % (s // 60, s % 60)


class Progress:
    """Progress lines: JSON events with --json-progress (the launcher's bar and status line), plain
    text otherwise. Within one run the fraction never goes back. A long stage (stage/step) says
    its step and the time since the run started, and with JSON events it is said again every
    KESTROVAN_PROGRESS_TICK seconds (default 2) while nothing else is printed, so the status line
    keeps moving while a compiler works in silence."""

    def __init__(self, json_mode):
        self.json = json_mode
        self.started = time.monotonic()
        self.floor = 0.0
        self.lock = threading.Lock()
        self.current = None  # the running stage: [phase, label, step, pct]
        self.wake = threading.Event()
        self.ticker = None
        try:
            self.tick = max(0.01, float(os.environ.get("KESTROVAN_PROGRESS_TICK", "2")))
        except ValueError:
            self.tick = 2.0

    @staticmethod
    def quote(text):
        return text.replace("\\", "\\\\").replace('"', '\\"')

    def _emit(self, phase, message, pct):
        pct = max(pct, self.floor)
        self.floor = pct
        if self.json:
            print('{"event":"phase","phase":"%s","message":"%s","pct":%.3f}' % (phase, self.quote(message), pct),
                  flush=True)
        else:
            print("%s: %s" % (phase, message), flush=True)

    def _stage_message(self):
        phase, label, step, _pct = self.current
        when = "%s elapsed" % elapsed_text(time.monotonic() - self.started)
        return "%s: %s, %s" % (label, step, when) if step else "%s, %s" % (label, when)

    def phase(self, phase, message, pct):
        """One step of its own; it ends the running stage."""
        with self.lock:
            self.current = None
            self._emit(phase, message, pct)

    def stage(self, phase, label, pct):
        """A long stage begins: said now and again while it runs."""
        with self.lock:
            self.current = [phase, label, "", max(pct, self.floor)]
            self._emit(phase, self._stage_message(), pct)
        if self.json and self.ticker is None:
            self.ticker = threading.Thread(target=self._tick, daemon=True)
            self.ticker.start()
        self.wake.set()

    def step(self, text, pct):
        """The running stage's step (its count, "build 17/389") and fraction."""
        with self.lock:
            if self.current is None:
                return
            self.current[2:] = [text, max(pct, self.floor)]
            self._emit(self.current[0], self._stage_message(), pct)
        self.wake.set()

    def _tick(self):
        while True:
            self.wake.wait()
            self.wake.clear()
            # Each line said restarts the wait: a stage that reports steps often is not repeated.
            while not self.wake.wait(self.tick):
                with self.lock:
                    if self.current is None:
                        break
                    self._emit(self.current[0], self._stage_message(), self.current[3])

    def log(self, message):
        with self.lock:
            if self.json:
                print('{"event":"log","message":"%s"}' % self.quote(message), flush=True)
            else:
                print(message, flush=True)

    def error(self, message):
        with self.lock:
            self.current = None
            if self.json:
                print('{"event":"error","message":"%s"}' % self.quote(message), flush=True)
            print("kestrovan_cli: error: %s" % message, file=sys.stderr, flush=True)

    def result(self, message, **fields):
        with self.lock:
            self.current = None
            if self.json:
                extra = "".join(',"%s":%s' % (k, v if isinstance(v, int) else '"%s"' % self.quote(str(v)))
                                for k, v in fields.items())
                print('{"event":"result","message":"%s"%s}' % (self.quote(message), extra), flush=True)
            else:
                print(message, flush=True)


UNIT_PRELUDE = """// Generated by kestrovan_cli.py generate from %(image)s. Do not edit.
#include "bios/bios_codegen.h"
"""


def split_units(functions, count):
    """Balance functions over units by instruction count, keeping address order inside each."""
    units = [[] for _ in range(count)]
    load = [0] * count
    for f in sorted(functions, key=lambda f: -len(f.addrs)):
        k = load.index(min(load))
        units[k].append(f)
        load[k] += len(f.addrs) + 8 + 4 * len(f.resume)
    for u in units:
        u.sort(key=lambda f: f.entry)
    return units


def write_text(path, text):
    """write_output, but a file that already holds the text is left alone: its time stays, so a
    build compiles again only the generated units that changed."""
    data = text.encode("ascii")
    try:
        with open(path, "rb") as f:
            if f.read(len(data) + 1) == data:
                return
    except OSError:
        pass
    write_output(path, data)


def generate_bios(data, out_dir, units, prefix, image_id, bundled, seeds, progress, image_name):
    target = BiosTarget(prefix)
    image = BiosImage(data)
    progress.phase("discover", "Discovering BIOS functions", 0.05)
    entry_seeds = [ROM_IMAGE, ROM_IMAGE + 0x180]
    if image.word(SHELL_IMG_LO):
        entry_seeds.append(SHELL_IMG_LO)
    for s in seeds:
        img = target.image_of(s)
        if img is None:
            raise ToolError("seed 0x%08X names no BIOS code" % s)
        entry_seeds.append(img)
    d = Discovery(image, entry_seeds, progress.log, target)
    d.run()
    functions = build_functions(d)
    d.find_restore_routines(functions)
    for a, why in sorted(d.invalid.items()):
        progress.log("untranslatable code at 0x%08X (%s): left to the unknown-dispatch trap" % (a, why))
    for t in sorted(d.outside):
        progress.log("constant target 0x%08X names no BIOS code" % t)

    progress.phase("translate", "Translating %d functions" % len(functions), 0.3)
    rows = []
    for f in functions:
        rows.append((f.key, f.name, f.entry, None))
        for r in f.resume:
            rows.append((target.key_of(r), f.resume_name(r), r, f))
    rows.sort()
    for a, b in zip(rows, rows[1:]):
        if a[0] == b[0]:
            raise ToolError("two code locations share the dispatch key 0x%08X" % a[0])
    missing = [t for t in d.targets if target.key_of(target.image_of(t)) not in {r[0] for r in rows}]
    if missing:
        raise ToolError("no dispatch row for constant target(s) %s" % ", ".join("0x%08X" % t for t in sorted(missing)))

    os.makedirs(out_dir, exist_ok=True)
    unit_lists = split_units(functions, units)
    for n, fl in enumerate(unit_lists):
        progress.phase("emit", "Writing unit %d of %d" % (n + 1, units), 0.35 + 0.5 * n / units)
        parts = [UNIT_PRELUDE % {"image": image_name}]
        for f in fl:
            parts.append("void %s(CPUState* cpu);" % f.name)
        parts.append("")
        for f in fl:
            parts.append("\n".join(ContractEmitter(image, f, d.restore_jr, d.entries, target).emit()))
            for r in f.resume:
                parts.append("void %s(CPUState* cpu) {\n    cpu->pc = %s;\n    %s(cpu);\n}"
                             % (f.resume_name(r), hx(r), f.name))
            parts.append("")
        write_text(os.path.join(out_dir, "%s_code_%02d.cpp" % (prefix, n)), "\n".join(parts))

    progress.phase("tables", "Writing tables", 0.9)
    kernel = [f for f in functions if target.region_of(f.entry) == "kernel"]
    bodies = []
    for f in kernel:
        start, end = target.runtime_of(f.entry), target.runtime_of(f.entry) + (f.body_end - f.entry)
        bodies.append((f.key, start, end))
        for r in f.resume:
            bodies.append((target.key_of(r), start, end))
    bodies.sort()
    wordsum = sum(image.words) & 0xFFFFFFFF
    sha = hashlib.sha256(data).hexdigest()
    t = ["// Generated by kestrovan_cli.py generate from %s. Do not edit." % image_name,
         '#include "bios/openbios_backend.h"', ""]
    for f in functions:
        t.append("void %s(CPUState* cpu);" % f.name)
        for r in f.resume:
            t.append("void %s(CPUState* cpu);" % f.resume_name(r))
    # The backend's two dispatch entries live in its hand-written dispatch unit.
    t.append("void %s_psx_dispatch(CPUState* cpu, uint32_t pc);" % prefix)
    t.append("void %s_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);" % prefix)
    t.append("")
    t.append("extern const DispatchEntry %s_dispatch_table[] = {" % prefix)
    for key, name, _img, _f in rows:
        t.append("    {%s, %s}," % (hx(key), name))
    t.append("};")
    t.append("extern const uint32_t %s_dispatch_table_count = %du;" % (prefix, len(rows)))
    t.append("")
    t.append("extern const PsxBiosImage %s_psx_bios_image = {" % prefix)
    t.append("    0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0u, %du," % BIOS_SIZE)
    t.append("    %s, %s," % (hx(crc32_of(data)), hx(wordsum)))
    t.append('    "%s", "%s", %d,' % (sha, image_id, bundled))
    t.append("};")
    t.append("")
    t.append("extern const PsxBiosKernelBody %s_psx_bios_kernel_bodies[] = {" % prefix)
    for e, s, en in bodies:
        t.append("    {%s, %s, %s}," % (hx(e), hx(s), hx(en)))
    if not bodies:
        t.append("    {0u, 0u, 0u},")
    t.append("};")
    t.append("")
    t.append("extern const PsxBiosBackend %s_psx_bios_backend = {" % prefix)
    t.append("    &%s_psx_bios_image, %s_psx_dispatch, %s_psx_dispatch_call," % (prefix, prefix, prefix))
    t.append("    %s_psx_bios_kernel_bodies, %du," % (prefix, len(bodies)))
    t.append("};")
    write_text(os.path.join(out_dir, "%s_tables.cpp" % prefix), "\n".join(t) + "\n")

    listing = {
        "image": image_name, "crc32": crc32_of(data), "wordsum": wordsum, "sha256": sha,
        "functions": [{"entry": f.entry, "key": f.key, "name": f.name, "resume": f.resume,
                       "body_end": f.body_end, "untranslatable": f.invalid} for f in functions],
        "rows": [[k, n] for k, n, _i, _f in rows],
        "kernel_bodies": bodies,
        "targets": sorted(d.targets),
        "restore_routines": sorted(d.restore_jr),
    }
    write_output(os.path.join(out_dir, "%s_listing.json" % prefix), json.dumps(listing, indent=0).encode("utf-8"))
    n_resume = sum(len(f.resume) for f in functions)
    return {"functions": len(functions), "resume_entries": n_resume, "rows": len(rows),
            "kernel_bodies": len(bodies), "kernel_functions": len(kernel),
            "untranslatable": len([f for f in functions if f.invalid is not None])}


def cmd_generate(args):
    if args.disc:
        import kestrovan_project
        return kestrovan_project.generate_with_disc(args)
    progress = Progress(args.json_progress)
    started = time.monotonic()
    try:
        bios = args.bios
        if not bios:
            raise ToolError("generate needs --bios IMAGE")
        out_dir = args.out_dir
        if not out_dir:
            if not args.project_root:
                raise ToolError("generate needs --out-dir or --project-root")
            out_dir = os.path.join(args.project_root, "kestrovan", "generated")
        progress.phase("load", "Reading %s" % bios, 0.0)
        with open(bios, "rb") as f:
            data = f.read()
        if len(data) != BIOS_SIZE:
            raise ToolError("%s: a BIOS image must be %d bytes, this one has %d" % (bios, BIOS_SIZE, len(data)))
        if args.units < 1 or args.units > 64:
            raise ToolError("--units must be between 1 and 64")
        stats = generate_bios(data, out_dir, args.units, args.prefix, args.image_id, args.bundled,
                              args.seed, progress, os.path.basename(bios))
    except (OSError, ToolError) as e:
        progress.error(str(e))
        return 1
    elapsed = time.monotonic() - started
    progress.phase("done", "Generated %d functions in %.2f s" % (stats["functions"], elapsed), 1.0)
    progress.result("BIOS backend %s written to %s" % (args.prefix, out_dir), seconds="%.3f" % elapsed, **stats)
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="kestrovan_cli.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    mk = sub.add_parser("mkexe", help="write a PS-X EXE from a linked MIPS ELF")
    mk.add_argument("elf", help="the linked MIPS ELF (32-bit little-endian)")
    mk.add_argument("-o", "--output", required=True, help="the PS-X EXE to write (replaced whole)")
    mk.add_argument("--stack", type=lambda s: int(s, 0), default=DEFAULT_STACK,
                    help="initial stack pointer in the header (default 0x%08X)" % DEFAULT_STACK)
    mk.set_defaults(func=cmd_mkexe)
    gen = sub.add_parser(
        "generate", help="recompile a BIOS ROM image, or a disc's boot executable and the built-in BIOS, into C++",
        description="Recompile MIPS code into C++ sources that keep the compiled-code contract. With --bios: one "
        "BIOS ROM image into code units and tables (in --out-dir, or <project-root>/kestrovan/generated). With "
        "--disc and --project-root: the disc's boot executable, checked against game.toml, into "
        "<project-root>/generated (the dispatch source named by --gen-marker and its code units), and the "
        "built-in OpenBIOS (bios/openbios.bin in the project) into <project-root>/kestrovan/generated.",
        epilog="Exit status: 0 success, 1 failure, 2 bad command line, 3 the disc is not the game's.")
    gen.add_argument("--bios", help="the 524,288-byte BIOS ROM image to recompile; with --disc only noted (the "
                     "runtime's choice of BIOS), the built-in OpenBIOS is what gets compiled")
    gen.add_argument("--out-dir", help="folder for the generated sources of --bios (default: "
                     "<project-root>/kestrovan/generated)")
    gen.add_argument("--project-root", help="the game's project folder (default with --disc: the current folder)")
    gen.add_argument("--config", help="the game's game.toml, which the boot executable must match (default: "
                     "<project-root>/game.toml; not used for --bios alone)")
    gen.add_argument("--disc", help="disc image (cue sheet or ISO) whose boot executable is recompiled")
    gen.add_argument("--gen-marker", help="with --disc: file name of the game's dispatch source under "
                     "<project-root>/generated, ending in .c (default game_dispatch.c)")
    gen.add_argument("--units", type=int, default=12, help="number of BIOS code units to split into (default 12)")
    gen.add_argument("--prefix", default="OpenBIOS", help="--bios only: name prefix of the generated symbols "
                     "(default OpenBIOS)")
    gen.add_argument("--image-id", default="OPENBIOS", help="--bios only: image_id of the image record "
                     "(default OPENBIOS)")
    gen.add_argument("--bundled", type=int, choices=(0, 1), default=1, help="--bios only: bundled flag of the image "
                     "record (default 1)")
    gen.add_argument("--seed", type=lambda v: int(v, 0), action="append", default=[],
                     help="--bios only: extra function entry (guest address); may be repeated")
    gen.add_argument("--json-progress", action="store_true", help="print progress as JSON event lines")
    gen.set_defaults(func=cmd_generate)
    import kestrovan_project
    kestrovan_project.add_rebuild_parser(sub)
    shard_build.add_parser(sub)
    args = ap.parse_args(argv)
    try:
        return args.func(args)
    except (OSError, ToolError, shard_build.ShardError) as e:
        print(f"kestrovan_cli: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
