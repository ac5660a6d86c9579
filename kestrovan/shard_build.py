"""Native code shards from overlay captures.

Reads capture files ("kestrovan overlay capture v2": windows of RAM code with the PCs the
interpreter executed and entered) and writes, per window, one shared library and its ".ranges"
manifest into the shard cache:

    <out>/<game id>/<backend>/linux-x64/cg10_ea3d3259_gc<config hash>_f0/RRRRRRRR_CCCCCCCC.so

R is the window's RAM offset, C the CRC-32 of its bytes. A shard holds one C function per entry
point, translated word by word with the interpreter's timing (instruction-cache fetch, the
load-shadow step, timed loads, HI/LO timing, stores through the bus hooks or straight into RAM
pages the host opens, an interrupt check at every transfer) so that a native run leaves the
machine as an interpreted run does. Registers and
cycles are held in locals while the host says nothing can happen (see Emitter).
Whatever the translation does not cover ends the native run at that word and the interpreter
carries on. The compiler runs from an argument vector, never a shell."""
import base64
import json
import os
import struct
import subprocess
import zlib

import emitter
import mips
from mips import hx, is_control

ABI_TAG = 22
CODEGEN_TAG = "cg10_ea3d3259"
SCHEMA = "kestrovan overlay capture v2"
MAX_RANGES = 16

PRELUDE = r"""#include <stdint.h>
#include <string.h>
#if defined(__GNUC__) && !defined(__clang__)
/* Guest registers are scalars; packing pairs of them into vector registers only adds moves. */
#pragma GCC optimize("no-tree-vectorize")
#endif
typedef struct CPUState {
    uint32_t r[32];
    uint32_t pc, hi, lo;
    uint32_t cop0[32], gte_data[32], gte_ctrl[32];
    uint32_t (*read32)(uint32_t);
    void (*write32)(uint32_t, uint32_t);
    uint32_t (*read16)(uint32_t);
    void (*write16)(uint32_t, uint32_t);
    uint32_t (*read8)(uint32_t);
    void (*write8)(uint32_t, uint32_t);
    uint64_t muldiv_ready, gte_ready;
    uint8_t reg_delay[33];
    uint8_t delay_index, last_load_reg, pending_load_reg;
    uint32_t pending_load_delay;
} CPUState;
typedef void (*call_fn)(CPUState*, uint32_t, uint32_t);
typedef void (*ci_at_fn)(CPUState*, uint32_t);
typedef void (*adv_fn)(uint32_t);
typedef void (*bad_fn)(CPUState*, uint32_t, uint32_t);
typedef uint32_t (*load_fn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*fetch_fn)(CPUState*, uint32_t);
typedef uint32_t (*lat_fn)(uint32_t);
typedef void (*mdset_fn)(CPUState*, uint32_t);
typedef void (*mdstall_fn)(CPUState*);
/* What the host offers besides the table (overlay_init_view): see the host's overlay_shard_view.h. */
typedef struct HostView {
    uint32_t version, size;
    uint8_t* ram;
    const uint32_t* icache_tags;
    uint32_t (*quiet)(const CPUState*);
    void (*settle)(uint32_t, uint32_t);
    load_fn load_word, load_half;
    uint32_t (*quiet_at)(const CPUState*, uint64_t*);
    int (*store_page)(const CPUState*, uint32_t);
    uint64_t* store_count;
} HostView;
static void* const* T;
static const HostView* V;
static const uint32_t no_tags[1024];
int32_t overlay_abi(void) { return %d; }
void overlay_init(const void* table) { T = (void* const*)table; }
void overlay_init_view(const void* view) {
    const HostView* v = (const HostView*)view;
    V = v && v->version == 1 && v->size >= sizeof(HostView) ? v : 0;
}
/* Functions hold their cycles in a local and hand them over before every host call and at every
   exit, so nothing is ever left here to add. */
void overlay_flush_cycles(void) {}
/* Hands over the held cycles, the interrupt checks skipped as quiet and the stores written
   straight into RAM. */
#define SETTLE() do { if (V) { V->settle(held, qc); *V->store_count += ns; } else if (held) ((adv_fn)T[3])(held); \
                      held = 0; qc = 0; ns = 0; } while (0)
/* The budget, and the clock with nothing held (base + held is the clock now). */
#define QUIET() (V ? V->quiet_at(cpu, &base) : 0u)
#define NO_PAGE 1u
/* Registers back to CPUState and cycles to the host before a call; read again after it. Whatever
   the host did, the page a store last found open is asked again. */
#define OUT SPILL; SETTLE()
#define BACK RELOAD; budget = QUIET(); seen = 0; okpage = NO_PAGE
#define FETCH(pc) ((fetch_fn)T[21])(cpu, pc)
#define CI(pc) ((ci_at_fn)T[2])(cpu, pc)
#define RAM_OK(a) (((a) < 0xC0000000u) & (((a) & 0x1F800000u) == 0))
/* The interpreter's step: one cycle or one of the load shadow, then the register bookkeeping. */
static inline __attribute__((always_inline)) uint32_t step(CPUState* cpu, uint32_t regs) {
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    uint32_t charged = 0;
    if (*shadow) --*shadow; else charged = 1;
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index, pd = (uint8_t)cpu->pending_load_delay;
    regs &= ~1u;
    while (regs) { cpu->reg_delay[__builtin_ctz(regs)] = 0; regs &= regs - 1; }
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->delay_index = (uint8_t)(di | (p & 31));
    cpu->pending_load_reg = 32;
    return charged;
}
/* No load pending, none last, and no shadow left to take: from here every step only charges a
   cycle and clears shadows already clear, so a run of steps seen once since the state was last
   disturbed is just its length. */
static inline __attribute__((always_inline)) int settled(const CPUState* cpu) {
    return cpu->pending_load_reg == 32 && cpu->last_load_reg == 32 &&
           cpu->reg_delay[32] == (uint8_t)cpu->pending_load_delay && cpu->reg_delay[cpu->delay_index] == 0;
}
/* The step and timing of the interpreter's RAM load: returns its cycles. The fast path (word and
   halfword) also clears entry 0 when named; the byte path leaves it. */
static inline __attribute__((always_inline)) uint32_t load_book(CPUState* cpu, uint32_t rt, uint32_t regs, int fast) {
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    uint32_t charged = 0;
    if (*shadow) --*shadow; else charged = 1;
    const uint8_t old = cpu->pending_load_reg, di = cpu->delay_index, pd = (uint8_t)cpu->pending_load_delay;
    if (!fast) regs &= ~1u;
    else if (regs == 0) cpu->reg_delay[32] = 0;
    while (regs) { cpu->reg_delay[__builtin_ctz(regs)] = 0; regs &= regs - 1; }
    const uint8_t p = rt == old ? 0 : old;
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->reg_delay[di | (p & 31)] = 0;
    cpu->delay_index = 0;
    cpu->pending_load_delay = 5;
    cpu->pending_load_reg = (uint8_t)rt;
    return charged + (p == 32 ? 7u : 5u);
}
/* HI/LO: the multiplier's cycles by the leading bits of rs, as the interpreter times them. */
static const uint8_t mult_lat[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                     10, 10, 10, 10, 10, 10, 10, 10, 10, 7, 7, 7};
#define MULT_LAT_S(a) mult_lat[__builtin_clz(((a) ^ (uint32_t)((int32_t)(a) >> 31)) | 0x400u)]
#define MULT_LAT_U(a) mult_lat[__builtin_clz((a) | 0x400u)]
/* The interpreter's wait for HI/LO at the clock now, taken here when it stays below the budget:
   the cycles it adds to held, or -1 when the host must wait instead (nothing changed then). */
static inline __attribute__((always_inline)) int64_t md_stall(CPUState* cpu, uint64_t now, uint32_t held,
                                                              uint32_t budget) {
    const uint64_t ready = cpu->muldiv_ready;
    if (now >= ready) return 0;
    if (ready == now + 1) { cpu->muldiv_ready = now; return 0; }
    const uint64_t w = ready - now;
    if (held + w >= budget) return -1;
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    *shadow = w >= *shadow ? 0 : (uint8_t)(*shadow - w);
    return (int64_t)w;
}
""" % ABI_TAG


class ShardError(Exception):
    pass


def role(i):
    """How a shard takes the word: 'branch', 'j', 'jal', 'jr', 'jalr', 'plain' (registers, HI/LO,
    loads and stores) or 'other' (ends the native run)."""
    if is_control(i):
        return i.kind
    if i.kind in ("load", "store") or i.name in ("swl", "swr"):
        return "plain"
    if i.kind == "alu" and i.name not in ("mfc0", "mtc0", "rfe"):
        return "plain"
    return "other"


def touched(i):
    """Registers the word reads or writes: its step's roles and a load's destination."""
    m = mips.roles_mask(i)
    if i.kind == "load":
        m |= 1 << i.rt
    return m & ~1


def target(i):
    return mips.branch_target(i, i.addr)


class Window:
    def __init__(self, obj):
        if obj.get("schema") != SCHEMA:
            raise ShardError("not a capture window: schema %r" % obj.get("schema"))
        self.load = int(obj["load_addr"], 16)
        self.data = base64.b64decode(obj["bytes_b64"], validate=True)
        if len(self.data) != int(obj["size"]) or len(self.data) % 4 or not self.data:
            raise ShardError("window 0x%08X: %d bytes for size %s" % (self.load, len(self.data), obj["size"]))
        self.executed = [int(p, 16) for p in obj.get("executed_pcs", [])]
        self.entries = [int(p, 16) for p in obj.get("seeds", []) + obj.get("dispatch_entry_pcs", [])]
        self.crc = zlib.crc32(self.data) & 0xFFFFFFFF

    def has(self, addr):
        return self.load <= addr < self.load + len(self.data) and addr % 4 == 0

    def insn(self, addr):
        return mips.Insn(struct.unpack_from("<I", self.data, addr - self.load)[0], addr, gte=True)

    def function_entries(self):
        """Dispatch entries, then the first word of each run of executed words."""
        out = [e for e in self.entries if self.has(e)]
        done = set(self.executed)
        for a in sorted(done):
            if a - 4 not in done and self.has(a):
                out.append(a)
        seen, result = set(), []
        for e in out:
            if e not in seen:
                seen.add(e)
                result.append(e)
        return result


def discover(w, entry):
    """Words reachable from entry inside the window: {addr: Insn}, the delay slots, the labels."""
    words, slots, labels = {}, set(), {entry}
    todo = [entry]
    while todo:
        a = todo.pop()
        while w.has(a) and a not in words:
            i = w.insn(a)
            words[a] = i
            k = role(i)
            if k == "other":
                break
            if not is_control(i):
                a += 4
                continue
            slot = a + 4
            if not w.has(slot):
                raise ShardError("delay slot of 0x%08X outside the window" % a)
            s = w.insn(slot)
            if is_control(s) or mips.branch_like(s) or role(s) == "other":
                raise ShardError("0x%08X: the delay slot holds %08X" % (slot, s.word))
            words[slot] = s
            slots.add(slot)
            nexts = []
            if k == "branch":
                nexts = [target(i), a + 8]
            elif k == "j":
                nexts = [target(i)]
            elif k in ("jal", "jalr"):
                nexts = [a + 8]
            for t in nexts:
                if w.has(t):
                    labels.add(t)
                    todo.append(t)
            break
    if any(s in labels for s in slots):
        raise ShardError("a jump into a delay slot")
    return words, slots, labels


def ranges_of(addrs):
    out = []
    for a in sorted(addrs):
        if out and out[-1][0] + out[-1][1] == a:
            out[-1][1] += 4
        else:
            out.append([a, 4])
    return [(s, n) for s, n in out]


def coverage_ok(w, ranges):
    """The loader's branch-coverage rule over every word of the ranges."""
    def inside(slot):
        return any(s <= slot <= s + n - 4 for s, n in ranges)
    for s, n in ranges:
        for a in range(s, s + n, 4):
            i = w.insn(a)
            if mips.branch_like(i) or (i.op == 1 and i.rt not in (0, 1, 16, 17)):
                return False
            if is_control(i) or (i.op == 1 and i.rt in (0, 1, 16, 17)):
                if not inside(a + 4):
                    return False
                d = w.insn(a + 4)
                if is_control(d) or mips.branch_like(d) or 1 <= d.op <= 7:
                    return False
    return True


class ShardEmitter(emitter.Emitter):
    """One function of a shard. Guest registers live in locals (g1..g31) and the cycles the code
    charges in held; both go back before every host call and at every exit, and the registers are
    read again after a call. While the host's quiet budget lasts (no device due, nothing an
    interrupt check could take), the checks at control transfers are one compare, and RAM loads,
    cache hits, HI/LO timing and stores into RAM pages the host has opened are taken inline; past it
    every check and fetch goes to the host as the interpreter's would. The load-shadow bookkeeping
    is kept exactly, but a run of steps already booked since the shadows last settled costs only
    its length, and a load from settled shadows followed by plain words (see after_load) books
    itself and those words at once."""

    def __init__(self, w, entry, words, slots, labels):
        super().__init__()
        self.win, self.entry, self.words, self.slots, self.labels = w, entry, words, slots, labels
        self.seg = None  # the steps not yet booked: [insert index, depth, masks, guard]
        self.nseg = 0
        self.guard = None  # while a load's run is emitted: its steps count only when ff is 0
        self.run = set()   # the addresses of that run
        used = 0
        for i in words.values():
            used |= touched(i)
        self.regs = [r for r in range(1, 32) if (used >> r) & 1]

    def step(self, mask, d):
        if self.seg is None:
            self.seg = [len(self.out), d, [], self.guard]
        self.seg[2].append(mask)

    def book(self):
        """Writes the steps held back, ahead of the words they belong to (those only compute
        registers, so nothing between can see the difference)."""
        if self.seg is None:
            return
        at, d, masks, guard = self.seg
        self.seg = None
        pad = "    " * d
        steps = " ".join("held += step(cpu, 0x%Xu);" % m for m in masks)
        if self.nseg < 64:
            bit = "0x%Xull" % (1 << self.nseg)
            self.nseg += 1
            lines = [pad + "if (seen & %s) held += %du;" % (bit, len(masks)),
                     pad + "else { %s if (settled(cpu)) seen |= %s; }" % (steps, bit)]
        else:
            lines = [pad + steps]
        if guard:
            lines = [pad + "if (!ff) {"] + ["    " + x for x in lines] + [pad + "}"]
        self.out[at:at] = lines

    def host(self, calls, d):
        self.book()
        self.w("OUT;", d)
        for c in calls:
            self.w(c, d)
        self.w("BACK;", d)

    def leave(self, pc_expr, depth):
        self.book()
        self.w("OUT; cpu->pc = %s; return;" % pc_expr, depth)

    def check(self, pc_expr, depth):
        """The interrupt and event check of a control transfer."""
        self.book()
        self.w("if (__builtin_expect(held >= budget, 0)) { OUT; CI(%s); BACK; } else ++qc;" % pc_expr, depth)

    def go(self, target, depth):
        if target in self.words and target not in self.slots:
            self.book()
            self.w("goto %s;" % self.label(target), depth)
        else:
            self.leave(hx(target), depth)

    def fetches(self, a):
        """Instruction-cache fetch at a: where a block starts and at each 16-byte line. Inside a
        line reached in order the interpreter's fetches all hit, so they are left out."""
        return a == self.entry or a in self.labels or a % 16 == 0

    def fetch(self, a, d):
        self.book()
        # Inside a load's run the load has found the line there already when ff is set.
        cond = "tags[(%s >> 2) & 0x3FFu] != %s" % (hx(a), hx(a))
        if a in self.run:
            cond = "!ff & (%s)" % cond
        self.w("if (__builtin_expect(%s, 0)) { OUT; FETCH(%s); BACK; }" % (cond, hx(a)), d)

    def plain(self, a):
        """A word that only computes registers or HI/LO from registers: nothing in it reads the
        load-shadow state or hands anything to the host while the budget lasts."""
        if a not in self.words or a in self.slots or a in self.labels or a in self.resume_set:
            return None
        i = self.words[a]
        if role(i) != "plain":
            return None
        return i if self.alu(i, wrap=True) or i.name in ("mthi", "mtlo", "mult", "multu", "div", "divu") else None

    def after_load(self, i):
        """For a load from settled shadows with entry 0 clear: the plain words after it up to where
        the shadows settle again, the cycles the load and they charge, and the load-shadow state
        they leave (the interpreter's steps, played here on the entries they read and write). None
        when no word follows or the load is in a delay slot. Only the load and the first word
        charge: every later step of the run takes a cycle of the shadow, so a multiply in the run
        reads the clock as base + held whether the run was booked at once or word by word."""
        if i.addr in self.slots or i.rt == 0:
            return None
        rd = {0: 0}
        if i.rs:
            rd[i.rs] = 0
        pending, pld, last, di = i.rt, 5, 32, 0
        charged, words = 8, []
        a = i.addr + 4
        while len(words) < 6:
            w = self.plain(a)
            if w is None:
                break
            shadow = rd.get(di)
            if shadow is None:
                break
            if shadow:
                rd[di] = shadow - 1
            else:
                charged += 1
            m = mips.roles_mask(w) & ~1
            for r in range(1, 32):
                if (m >> r) & 1:
                    rd[r] = 0
            rd[pending] = pld
            last, di, pending = pending, di | (pending & 31), 32
            words.append(a)
            a += 4
            if last == 32 and rd.get(32) == pld and rd.get(di) == 0:
                break
        if not words:
            return None
        settled = pending == 32 and last == 32 and rd.get(32) == pld and rd.get(di) == 0
        state = dict(rd=rd, pending=pending, last=last, di=di, settled=settled)
        assert charged == 9, "a run charges its first word only"
        return words, charged, state

    def simple(self, i, d):
        """A word that does not transfer control; False when it must end the native run."""
        R = self.reg
        op, f = i.op, i.funct
        if self.fetches(i.addr):
            self.fetch(i.addr, d)
        if role(i) == "other":
            return False
        rs, rt = R(i.rs), R(i.rt)
        mask = mips.roles_mask(i)

        def setr(reg, expr):
            self.step(mask, d)
            if reg:
                self.w("g%d = %s;" % (reg, expr), d)

        arith = self.alu(i, wrap=True)  # the interpreter's ADD, ADDI and SUB wrap
        if arith:
            setr(*arith)
            return True
        if op == 0:
            if f in (0x10, 0x12):
                self.step(mask, d)
                self.book()
                self.w("{ const int64_t w = budget ? md_stall(cpu, base + held, held, budget) : -1;", d)
                self.w("  if (__builtin_expect(w >= 0, 1)) held += (uint32_t)w;", d)
                self.w("  else {", d)
                self.host(["((mdstall_fn)T[23])(cpu);"], d + 2)
                self.w("  }", d)
                self.w("}", d)
                if i.rd:
                    self.w("g%d = cpu->%s;" % (i.rd, "hi" if f == 0x10 else "lo"), d)
            elif f in (0x11, 0x13):
                self.step(mask, d)
                self.w("cpu->%s = %s;" % ("hi" if f == 0x11 else "lo", rs), d)
            else:  # MULT, MULTU, DIV, DIVU
                self.step(mask, d)
                self.w("{ const uint32_t a = %s, b = %s;" % (rs, rt), d)
                if f == 0x18:
                    self.w("  const int64_t p = (int64_t)(int32_t)a * (int32_t)b; cpu->lo = (uint32_t)p; "
                           "cpu->hi = (uint32_t)((uint64_t)p >> 32);", d)
                    lat = "MULT_LAT_S(a)"
                elif f == 0x19:
                    self.w("  const uint64_t p = (uint64_t)a * b; cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)(p >> 32);", d)
                    lat = "MULT_LAT_U(a)"
                elif f == 0x1A:
                    self.w("  if (b == 0) { cpu->hi = a; cpu->lo = (int32_t)a < 0 ? 1u : 0xFFFFFFFFu; }", d)
                    self.w("  else if (a == 0x80000000u && b == 0xFFFFFFFFu) { cpu->hi = 0; cpu->lo = a; }", d)
                    self.w("  else { cpu->hi = (uint32_t)((int32_t)a % (int32_t)b); cpu->lo = (uint32_t)((int32_t)a / (int32_t)b); }", d)
                    lat = "37u"
                else:
                    self.w("  if (b == 0) { cpu->hi = a; cpu->lo = 0xFFFFFFFFu; } else { cpu->hi = a % b; cpu->lo = a / b; }", d)
                    lat = "37u"
                self.book()
                self.w("  const uint32_t lat = %s;" % lat, d)
                self.w("  if (__builtin_expect(held < budget, 1)) cpu->muldiv_ready = base + held + lat;", d)
                self.w("  else {", d)
                self.host(["((mdset_fn)T[22])(cpu, lat);"], d + 2)
                self.w("  }", d)
                self.w("}", d)
            return True
        ea = "%s + %s" % (rs, hx(i.simm))
        self.book()
        if op in (0x20, 0x21, 0x23, 0x24, 0x25, 0x22, 0x26):  # loads: the timed load takes the step
            align = {0x21: 1, 0x25: 1, 0x23: 3}.get(op, 0)
            self.w("{ const uint32_t ea = %s;" % ea, d)
            if align:
                self.w("  if (ea & %du) { OUT; cpu->pc = %s; return; }" % (align, hx(i.addr)), d)
            src = "ea & ~3u" if op in (0x22, 0x26) else "ea"
            byte, half = op in (0x20, 0x24), op in (0x21, 0x25)
            ctype = "uint8_t" if byte else "uint16_t" if half else "uint32_t"
            read = "%s m; memcpy(&m, ram + ((%s) & 0x1FFFFFu), sizeof m); v = m;" % (ctype, src)
            self.w("  uint32_t v;", d)
            run = self.after_load(i)
            dd = d + 1
            if run:
                words, cycles, st = run
                cond = "RAM_OK(%s) & (held + %du < budget) & settled(cpu) & (cpu->reg_delay[0] == 0)" % (src, cycles)
                cond += "".join(" & (tags[(%s >> 2) & 0x3FFu] == %s)" % (hx(a), hx(a)) for a in words if self.fetches(a))
                writes = " ".join("cpu->reg_delay[%d] = %d;" % (r, v) for r, v in sorted(st["rd"].items()) if r)
                self.w("if (__builtin_expect(%s, 1)) {" % cond, dd)
                self.w("    %s" % read, dd)
                self.w("    held += %du; %s" % (cycles, writes), dd)
                self.w("    cpu->pending_load_delay = 5; cpu->pending_load_reg = %d; cpu->last_load_reg = %d; "
                       "cpu->delay_index = %d; ff = 1;%s" % (st["pending"], st["last"], st["di"],
                                                            "" if st["settled"] else " seen = 0;"), dd)
                self.w("} else {", dd)
                self.w("    ff = 0;", dd)
                dd += 1
            self.w("if (__builtin_expect(RAM_OK(%s) & (held + 7u < budget), 1)) {" % src, dd)
            self.w("    %s" % read, dd)
            self.w("    held += load_book(cpu, %du, 0x%Xu, %d); seen = 0;" % (i.rt, 1 << i.rs, 0 if byte else 1), dd)
            self.w("} else {", dd)
            regs = "0x%Xu" % (1 << i.rs)
            if byte:
                call = "v = ((load_fn)T[19])(cpu, ea, %du, %s);" % (i.rt, regs)
            else:
                view = "load_half" if half else "load_word"
                call = ("v = V ? V->%s(cpu, %s, %du, %s) : ((load_fn)T[%d])(cpu, %s, %du, %s);"
                        % (view, src, i.rt, regs, 18 if half else 17, src, i.rt, regs))
            self.host([call], dd + 1)
            self.w("}", dd)
            if run:
                self.w("}", d + 1)
            val = {0x20: "(uint32_t)(int32_t)(int8_t)v", 0x24: "v & 0xFFu", 0x21: "(uint32_t)(int32_t)(int16_t)v",
                   0x25: "v & 0xFFFFu", 0x23: "v",
                   0x22: "(%s & (0x00FFFFFFu >> (8 * (ea & 3)))) | (v << (24 - 8 * (ea & 3)))" % rt,
                   0x26: "(%s & ~(0xFFFFFFFFu >> (8 * (ea & 3)))) | (v >> (8 * (ea & 3)))" % rt}[op]
            if i.rt:
                self.w("  g%d = %s;" % (i.rt, val), d)
            self.w("}", d)
            if run:
                # The words of the run book their steps only when the load did not (ff == 0).
                self.run = set(words)
                self.run_last = words[-1]
                self.guard = "ff"
            return True
        # Stores: straight into RAM on a page the host has opened (see store_page), else through
        # the bus hooks. One to RAM sees neither the time nor the registers, so while the budget
        # lasts it keeps both; anything else is handed over first.
        align = {0x29: 1, 0x2B: 3}.get(op, 0)
        self.w("{ const uint32_t ea = %s, sv = %s;" % (ea, rt), d)
        if align:
            self.w("  if (ea & %du) { OUT; cpu->pc = %s; return; }" % (align, hx(i.addr)), d)
        self.step(mask, d + 1)
        if op == 0x28:
            call = "cpu->write8(ea, sv & 0xFFu);"
        elif op == 0x29:
            call = "cpu->write16(ea, sv & 0xFFFFu);"
        elif op == 0x2B:
            call = "cpu->write32(ea, sv);"
        elif op == 0x2A:  # SWL
            call = ("{ const uint32_t m = cpu->read32(ea & ~3u), s = 8 * (ea & 3); "
                    "cpu->write32(ea & ~3u, (m & ~(0xFFFFFFFFu >> (24 - s))) | (sv >> (24 - s))); }")
        else:  # SWR
            call = ("{ const uint32_t m = cpu->read32(ea & ~3u), s = 8 * (ea & 3); "
                    "cpu->write32(ea & ~3u, (m & ~(0xFFFFFFFFu << s)) | (sv << s)); }")
        direct = {0x28: "ram[ea & 0x1FFFFFu] = (uint8_t)sv;",
                  0x29: "{ const uint16_t h = (uint16_t)sv; memcpy(ram + (ea & 0x1FFFFFu), &h, 2); }",
                  0x2B: "memcpy(ram + (ea & 0x1FFFFFu), &sv, 4);"}.get(op)
        if direct:
            self.w("  if (__builtin_expect(((ea & 0x1FF000u) == okpage) & RAM_OK(ea), 1)) { %s ++ns; }" % direct, d)
            self.w("  else if (RAM_OK(ea) & (budget != 0)) {", d)
            self.w("    if (V->store_page(cpu, ea & 0x1FFFFFu)) { okpage = ea & 0x1FF000u; %s ++ns; }" % direct, d)
            self.w("    else { %s okpage = NO_PAGE; }" % call, d)
            self.w("  } else {", d)
        else:
            self.w("  if (__builtin_expect(RAM_OK(ea) & (budget != 0), 1)) { %s okpage = NO_PAGE; }" % call, d)
            self.w("  else {", d)
        self.host([call], d + 2)
        self.w("  }", d)
        self.w("}", d)
        return True

    def transfer(self, i):
        k = role(i)
        slot = self.words[i.addr + 4]
        R = self.reg
        self.w("{", 1)
        if self.fetches(i.addr):
            self.fetch(i.addr, 2)
        self.step(mips.roles_mask(i), 2)
        rs, rt = R(i.rs), R(i.rt)
        if k == "branch":
            if i.op == 1:
                cond = "(int32_t)%s %s 0" % (rs, "<" if i.rt in (0, 16) else ">=")
            else:
                cond = {4: "%s == %s" % (rs, rt), 5: "%s != %s" % (rs, rt), 6: "(int32_t)%s <= 0" % rs,
                        7: "(int32_t)%s > 0" % rs}[i.op]
            self.w("const int taken = %s;" % cond, 2)
            if i.op == 1 and i.rt in (16, 17):
                self.w("g31 = %s;" % hx(i.addr + 8), 2)
        elif k in ("jr", "jalr"):
            self.w("const uint32_t t = %s;" % rs, 2)
            self.book()
            self.w("if (t & 3u) { OUT; cpu->pc = %s; return; }" % hx(i.addr), 2)
            if k == "jalr":
                self.w("g%d = %s;" % (i.rd or 31, hx(i.addr + 8)), 2)
        elif k == "jal":
            self.w("g31 = %s;" % hx(i.addr + 8), 2)
        self.simple(slot, 2)
        if k == "branch":
            t = target(i)
            self.book()
            self.w("if (taken) {", 2)
            self.check(hx(t), 3)
            self.go(t, 3)
            self.w("}", 2)
            self.check(hx(i.addr + 8), 2)
            self.go(i.addr + 8, 2)
        elif k == "j":
            self.check(hx(target(i)), 2)
            self.go(target(i), 2)
        elif k == "jr":
            self.check("t", 2)
            self.leave("t", 2)
        else:  # JAL, JALR: the callee runs through the dispatcher, then back here
            t = hx(target(i)) if k == "jal" else "t"
            self.host(["((call_fn)T[0])(cpu, %s, %s);" % (t, hx(i.addr + 8))], 2)
            self.w("if (*(const int32_t*)T[9]) { cpu->pc = g31; return; }", 2)
            self.check(hx(i.addr + 8), 2)
            self.go(i.addr + 8, 2)
        self.w("}", 1)

    def resumes(self):
        """Where a call may start: the entry, every block start, and the word after one that ends
        the native run. Any other key inside the code is a bad entry: the interpreter takes it."""
        out = {self.entry} | {a for a in self.labels if a in self.words}
        out |= {a + 4 for a, i in self.words.items() if a not in self.slots and role(i) == "other"}
        return sorted(a for a in out if a in self.words and a not in self.slots)

    def emit(self):
        name = "func_%08X" % (self.entry | 0x80000000)
        resumes = self.resumes()
        self.resume_set = set(resumes)
        o = self.out
        regs = self.regs
        if 31 not in regs:
            regs = regs + [31]  # the bail after a call reads it
        o.append("#define SPILL %s" % " ".join(self.write_back(regs)))
        o.append("#define RELOAD %s" % " ".join(self.read_again(regs)))
        o.append("void %s(CPUState* cpu) {" % name)
        self.w(self.declare(regs))
        self.w("uint32_t held = 0, qc = 0, budget, ns = 0, okpage = NO_PAGE;")
        self.w("uint64_t seen = 0, base = 0;")
        self.w("int ff = 0;")
        self.w("const uint32_t* const tags = V ? V->icache_tags : no_tags;")
        self.w("uint8_t* const ram = V ? V->ram : 0;")
        self.w("RELOAD;")
        self.w("budget = QUIET();")
        self.w("const uint32_t key = cpu->pc;")
        self.w("cpu->pc = 0;")
        self.w("switch (key) {")
        self.w("case 0: case %s:" % hx(self.entry), 2)
        self.check(hx(self.entry), 3)
        self.w("goto %s;" % self.label(self.entry), 3)
        for a in resumes:
            if a != self.entry:
                self.w("case %s:" % hx(a), 2)
                if not self.fetches(a):
                    self.fetch(a, 3)
                self.w("goto %s;" % self.label(a), 3)
        lo, hi = min(self.words), max(self.words)
        self.w("default:", 2)
        self.w("if (key >= %s && key <= %s) { ((bad_fn)T[16])(cpu, %s, key); cpu->pc = key; return; }"
               % (hx(lo), hx(hi), hx(self.entry)), 3)
        self.check(hx(self.entry), 3)
        self.w("goto %s;" % self.label(self.entry), 3)
        self.w("}")
        labels = set(resumes)
        for a in sorted(self.words):
            if a in self.slots:
                continue
            i = self.words[a]
            if a in labels:
                self.book()  # other paths join here
                o.append("%s:;" % self.label(a))
            if is_control(i):
                self.transfer(i)
                continue
            if role(i) == "other":
                self.leave(hx(a), 1)
                continue
            self.simple(i, 1)
            if self.guard and a == self.run_last:
                self.book()
                self.guard, self.run = None, set()
            nxt = a + 4
            if nxt not in self.words or nxt in self.slots:
                self.leave(hx(nxt), 1)
        self.book()
        o.append("}")
        o.append("#undef SPILL")
        o.append("#undef RELOAD")
        return o


def build_window(w, log):
    """The translated functions of one window: [(C lines, manifest record)], in entry order. A
    function the translator cannot handle is left to the interpreter; the others still go in."""
    funcs = []
    for entry in w.function_entries():
        try:
            words, slots, labels = discover(w, entry)
        except ShardError as e:
            log("skip 0x%08X: %s" % (entry, e))
            continue
        ranges = ranges_of(words)
        if len(ranges) > MAX_RANGES or not coverage_ok(w, ranges):
            log("skip 0x%08X: ranges do not pass the coverage rule" % entry)
            continue
        crc = 0
        for s, n in ranges:
            crc = zlib.crc32(w.data[s - w.load:s - w.load + n], crc)
        try:
            lines = ShardEmitter(w, entry, words, slots, labels).emit()
        except Exception as e:  # noqa: BLE001  a fault in this function's translation only
            log("skip 0x%08X: not translated (%s: %s)" % (entry, type(e).__name__, e))
            continue
        funcs.append((lines, (entry, crc & 0xFFFFFFFF, ranges)))
    return funcs


def shard_source(funcs):
    """The shard's C text and its records (the pair id covers exactly the functions it holds)."""
    records = [r for _lines, r in funcs]
    c = PRELUDE + "\n".join("\n".join(lines) for lines, _r in funcs) + "\n" + pair_export(pair_id(records))
    return c, records


def compile_c(cc, src, out):
    """Compiles src into the shared library out; the compiler's messages on failure, else None."""
    r = subprocess.run([cc, "-shared", "-fPIC", "-O2", "-o", out, src], capture_output=True, text=True)
    if r.returncode == 0:
        return None
    return r.stderr[-2000:] or "exit status %d" % r.returncode


def compiles_alone(cc, text):
    r = subprocess.run([cc, "-fsyntax-only", "-x", "c", "-"], input=text, capture_output=True, text=True)
    return r.returncode == 0


def build_shard(cc, base, funcs, log):
    """Writes base.c and compiles it into base.so. When the compiler refuses the whole, each
    function is tried alone: those it refuses are left to the interpreter and the rest built.
    Returns the records of the functions the shard holds (none: no shard)."""
    src, tmp_so = base + ".c", "%s.%d.tmp.so" % (base, os.getpid())
    c, records = shard_source(funcs)
    write_atomic(src, c.encode())
    err = compile_c(cc, src, tmp_so)
    if err is not None:
        if not compiles_alone(cc, PRELUDE):
            raise ShardError("compiling %s failed:\n%s" % (src, err))
        kept = []
        for lines, record in funcs:
            if compiles_alone(cc, PRELUDE + "\n".join(lines) + "\n"):
                kept.append((lines, record))
            else:
                log("skip 0x%08X: its C does not compile" % record[0])
        if len(kept) == len(funcs):
            raise ShardError("compiling %s failed:\n%s" % (src, err))
        if not kept:
            os.unlink(src)
            return []
        c, records = shard_source(kept)
        write_atomic(src, c.encode())
        err = compile_c(cc, src, tmp_so)
        if err is not None:
            raise ShardError("compiling %s failed:\n%s" % (src, err))
    os.replace(tmp_so, base + ".so")
    return records


def record_lines(records):
    lines = []
    for entry, crc, ranges in records:
        lines.append("F %08X %08X" % (entry | 0x80000000, crc))
        for s, n in ranges:
            lines.append("R %08X %X" % (s | 0x80000000, n))
    return lines


def pair_id(records):
    """The id a shard exports and its manifest repeats: FNV-1a (64 bits) of the manifest's records,
    so that the same code built into two places is loaded once and its candidates shared."""
    h = 0xCBF29CE484222325
    for b in "\n".join(record_lines(records)).encode():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h or 1


def pair_export(pid):
    return "uint64_t overlay_pair_id(void) { return 0x%016XULL; }\n" % pid


def manifest_text(records, pid):
    lines = ["# kestrovan overlay provenance hosted-v1", "P %016X" % pid] + record_lines(records)
    return "\n".join(lines) + "\n"


def read_windows(paths):
    windows, seen = [], set()
    for p in paths:
        with open(p, "rb") as f:
            try:
                doc = json.loads(f.read().decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as e:
                raise ShardError("%s: not a capture file (%s)" % (p, e))
            except RecursionError:
                raise ShardError("%s: not a capture file (nested too deeply)" % p)
        if not isinstance(doc, list):
            raise ShardError("%s: not a capture file (no array)" % p)
        for obj in doc:
            if not isinstance(obj, dict):
                raise ShardError("%s: not a capture window" % p)
            try:
                w = Window(obj)
            except (KeyError, TypeError, ValueError) as e:
                raise ShardError("%s: malformed window (%s)" % (p, e))
            if (w.load, w.crc) not in seen:
                seen.add((w.load, w.crc))
                windows.append(w)
    return windows


def write_atomic(path, data):
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def cmd_shard(args):
    def log(msg):
        if not args.quiet:
            print("kestrovan_cli: shard: " + msg)
    if not all(c.isalnum() or c in "-_" for c in args.game_id) or not args.game_id:
        raise ShardError("game id %r: letters, digits, '-' and '_' only" % args.game_id)
    folder = os.path.join(args.out_dir, args.game_id, args.backend, "linux-x64",
                          "%s_gc%08x_f0" % (CODEGEN_TAG, args.config_hash & 0xFFFFFFFF))
    windows = read_windows(args.captures)
    os.makedirs(folder, exist_ok=True)
    written = 0
    for w in windows:
        if (w.load & 0x1FFFFFFF) < args.min_offset:
            continue
        funcs = build_window(w, log)
        base = os.path.join(folder, "%08x_%08x" % (w.load & 0x1FFFFFFF, w.crc))
        records = build_shard(args.cc, base, funcs, log) if funcs else []
        if not records:
            log("window 0x%08X: no function translates" % w.load)
            continue
        write_atomic(base + ".ranges", manifest_text(records, pair_id(records)).encode())
        if not args.keep_source:
            os.unlink(base + ".c")
        written += 1
        log("window 0x%08X: %d function(s) -> %s.so" % (w.load, len(records), base))
    print("kestrovan_cli: shard: %d shard(s) in %s" % (written, folder))
    return 0


def add_parser(sub):
    sh = sub.add_parser("shard", help="build native code shards from overlay captures")
    sh.add_argument("--captures", nargs="+", required=True, help="capture files (overlay_captures.json, store entries)")
    sh.add_argument("--out-dir", required=True, help="the shard cache root")
    sh.add_argument("--game-id", required=True, help="the game's id, a folder name of the cache (letters, digits, "
                    "'-' and '_')")
    sh.add_argument("--config-hash", type=lambda v: int(v, 16), required=True, help="configuration hash (hex)")
    sh.add_argument("--backend", default="gcc", choices=("gcc", "tcc"),
                    help="the backend folder of the cache the shards go into (default gcc)")
    sh.add_argument("--cc", default="cc", help="C compiler (run without a shell)")
    sh.add_argument("--min-offset", type=lambda v: int(v, 0), default=0x98000,
                    help="RAM offset below which windows are left alone (default 0x98000)")
    sh.add_argument("--keep-source", action="store_true", help="keep each shard's C source beside it")
    sh.add_argument("--quiet", action="store_true", help="print only the closing count")
    sh.set_defaults(func=cmd_shard)
