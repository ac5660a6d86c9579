// The debug server's armed recorders: GP1 writes, dispatcher-level function entries and exits, BIOS
// table calls and PC probes. The GPU and the dispatcher see a null hook until one of them is on.
#include "debug/debug_trace_recorders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/psx_bios_backend.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "devices/sio.h"
#include "gpu/gpu_debug.h"

// Copies guest state into rings when the GPU, the SIO or the dispatcher calls a hook; a ring slot
// is the running sequence number modulo the ring size, so old records are overwritten. step_enter
// offers one dispatcher step to the BIOS log, the event-call tracker, the PC probe and the
// function trace, and the token it returns lets step_exit find the matching entry.
// update_step_hooks derives the two step hooks from the recorders' flags, so a change to one of
// those flags has to be followed by a call to it. debug_trace_recorders_attach allocates the heap
// rings and switches recording on.
Gp1Trace g_gp1_trace;
FnTrace g_fn_trace;
BiosCallLog g_bioscall;
PcProbe g_pc_probe;
ProbeTrace g_probe_trace;
SioCtrlRegTrace g_sio_ctrl_reg_trace;
CardMgrTrace g_card_mgr_trace;
EvcbWalk g_evcb_walk;
// s7 of a CardMgrEntry holds these RAM words in this order, so a change of order or count changes
// the meaning of its indices.
const uint32_t kCardMgrWords[18] = {0x7258, 0x725C, 0x7264, 0x74BC, 0x7500, 0x7504, 0x7508, 0x750C, 0x7510,
                                    0x7514, 0x7518, 0x751C, 0x7520, 0x7528, 0x752C, 0x7558, 0x7568, 0x756C};

namespace {
bool s_attached;  // the server has started: BIOS calls are recorded

struct FnFrame {
    uint64_t seq;
    uint32_t ra;
};
// g_fn_trace.stack_top is the depth of this stack and can run past kFnStackMax; the deeper frames
// are counted but not kept.
FnFrame s_fn_stack[kFnStackMax];

// A BIOS call waits for its function: the vector step, the table dispatcher's step, then the
// function itself (unless the call comes straight back, as an emulated call does).
struct PendingCall {
    int steps = 0;
    uint64_t seq = 0;
    uint32_t ra_phys = 0;
} s_pending;

// Event calls in progress: the entry snapshot, the caller's return address and the dispatcher
// level the call's steps run at (its exit is the step at that level that returns).
struct EvcbFrame {
    uint64_t entry_seq;
    uint32_t ra;
    int level;
};
constexpr int kEvcbPendingMax = 8;
EvcbFrame s_evcb_stack[kEvcbPendingMax];

uint32_t s_probe_last_pc = 0xFFFFFFFF;
uint64_t s_probe_last_cycle = ~0ull;

uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

uint32_t ram_word(uint32_t addr) {
    uint32_t v;
    // The mask folds a segment address into the 2 MiB of RAM and aligns it to a word: 0x80007516
    // reads 0x7514.
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFC), 4);
    return v;
}

// func: the call as table << 8 | index.
void card_mgr_record(uint32_t src, uint32_t func, const CPUState* c) {
    CardMgrTrace& t = g_card_mgr_trace;
    const uint32_t* g = c->r;
    // A call equal to the newest record in source, function and four arguments just raises its rep
    // count, so a polling loop takes one slot and keeps the state of its first call.
    if (t.seq) {
        CardMgrEntry& last = t.ring[(t.seq - 1) % kCardMgrTraceSize];
        if (last.src == src && last.func == func && last.a0 == g[4] && last.a1 == g[5] && last.a2 == g[6] && last.a3 == g[7]) {
            ++last.rep;
            return;
        }
    }
    CardMgrEntry& e = t.ring[t.seq % kCardMgrTraceSize];
    e = {t.seq, src, 0, frame32(), func, g_debug_last_store_pc, g[31], g[4], g[5], g[6], g[7], g[2], g[8], g[9], {}, {}};
    for (int i = 0; i < 6; ++i) e.s9f[i] = ram_word(0x9F20 + 4 * uint32_t(i));
    for (int i = 0; i < 18; ++i) e.s7[i] = ram_word(kCardMgrWords[i]);
    ++t.seq;
}

// Follows a call from its vector to its function. A step to 0xB0 logs the call with func 0 and
// sets steps to 2; the next step (the table dispatcher) leaves 1, and the one after leaves 0, so
// its address is the function and is written into the logged record. Arriving at the return
// address first cancels the wait, and func stays 0.
void bios_step(const CPUState* c, uint32_t phys) {
    if (s_pending.steps) {
        if (phys == s_pending.ra_phys) {
            s_pending.steps = 0;
        } else if (--s_pending.steps == 0) {
            BiosCallRecord& r = g_bioscall.ring[s_pending.seq % kBiosCallRingSize];
            // The slot may have gone to a newer call since.
            if (r.seq == s_pending.seq) r.func = phys;
        }
    }
    if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0) return;
    const uint32_t* g = c->r;
    // The number is read before psx_bioscall_record uses it for its record and moves seq on.
    s_pending = {2, g_bioscall.seq, g[31] & 0x1FFFFFFF};
    psx_bioscall_record(phys, g[9], 0, g[4], g[5], g[6], g[7], g[31]);
    // The card calls: B(4Ah)..B(5Dh) (card start/stop, sector reads and writes, status, waits)
    // and A(ABh)/A(ACh) (card info, card load).
    const uint32_t index = g[9] & 0xFF;
    if ((phys == 0xB0 && index >= 0x4A && index <= 0x5D) || (phys == 0xA0 && (index == 0xAB || index == 0xAC)))
        card_mgr_record(1, phys << 8 | index, c);
}

void probe_hit(uint32_t phys, const CPUState* c) {
    PcProbe& p = g_pc_probe;
    int i = 0;
    while (i < p.n && p.slot[i].pc != phys) ++i;
    if (i == p.n) return;
    // The interpreter's transfer and the dispatcher's step can report the same arrival.
    const uint64_t cyc = psx_get_cycle_count();
    if (phys == s_probe_last_pc && cyc == s_probe_last_cycle) return;
    s_probe_last_pc = phys;
    s_probe_last_cycle = cyc;
    const uint32_t* g = c->r;
    PcProbeSlot& s = p.slot[i];
    ++s.count;
    s.last_t0 = g[8];
    s.last_fp = g[30];
    s.last_v0 = g[2];
    s.last_frame = frame32();
    ++(g[8] ? s.t0_nonzero : s.t0_zero);
    // The sample keeps the earliest hits and stops when full, while the trace ring keeps the
    // latest.
    if (p.sample_n < p.sample_max) p.sample[p.sample_n++] = {phys, s.last_frame, g[8], g[30], g[2], 0, 0, 0, 0};
    const uint64_t n = g_probe_trace.seq++;
    g_probe_trace.ring[n % kProbeTraceSize] = {n, phys, g_debug_current_func_addr, g_debug_last_store_pc, uint32_t(sio_get_seq()),
                                               frame32(), machine_regs(c)};
}

uint8_t ram_byte(uint32_t addr) { return g_psx_ram[addr & 0x1FFFFF]; }

// B(07h)-B(0Dh) and B(20h): the calls that read or change the event blocks.
bool is_event_call(uint32_t index) { return (index >= 0x07 && index <= 0x0D) || index == 0x20; }

void evcb_record(const CPUState* c, uint8_t tag, uint64_t entry_seq) {
    EvcbWalk& w = g_evcb_walk;
    EvcbSnapshot& s = w.ring[w.seq % kEvcbRingSize];
    evcb_capture(&s, c, ram_word, ram_byte);
    // These follow the capture because evcb_capture resets seq, fn_entry_seq and tag. An entry
    // (tag 0) refers to itself, an exit (tag 1) to its entry.
    s.seq = w.seq++;
    s.fn_entry_seq = tag ? entry_seq : s.seq;
    s.tag = tag;
}

// Calls whose level the dispatcher has left without their return were unwound (an exception or a
// context switch took the stack away).
void evcb_unwind_above(int level) {
    EvcbWalk& w = g_evcb_walk;
    // With calls at levels 3, 5 and 6, a step at level 4 drops 6 and 5 and keeps 3.
    while (w.pending && s_evcb_stack[w.pending - 1].level > level) {
        --w.pending;
        ++w.unwound_count;
    }
}

void update_step_hooks();

void evcb_enter(const CPUState* c, uint32_t phys) {
    EvcbWalk& w = g_evcb_walk;
    const int level = g_psx_dispatch_depth;
    if (w.pending) evcb_unwind_above(level);
    if (phys != 0xB0 || !is_event_call(c->r[9] & 0xFF)) return;
    if (w.pending == kEvcbPendingMax) {  // the oldest call gives way
        std::memmove(s_evcb_stack, s_evcb_stack + 1, sizeof(EvcbFrame) * (kEvcbPendingMax - 1));
        --w.pending;
        ++w.unwound_count;
    }
    const uint64_t n = w.seq;
    evcb_record(c, 0, n);
    ++w.entry_count;
    s_evcb_stack[w.pending++] = {n, c->r[31], level};
    if (w.pending == 1) update_step_hooks();  // the exit needs the step's end
}

void evcb_exit(const CPUState* c) {
    EvcbWalk& w = g_evcb_walk;
    const int level = g_psx_dispatch_depth;
    evcb_unwind_above(level);
    if (!w.pending) return update_step_hooks();
    const EvcbFrame& f = s_evcb_stack[w.pending - 1];
    // Steps of the call that hand on to the next (vector, table dispatcher) end elsewhere.
    if (f.level != level || (c->pc && ((c->pc ^ f.ra) & 0x1FFFFFFF))) return;
    evcb_record(c, 1, f.entry_seq);
    ++w.exit_count;
    if (--w.pending == 0) update_step_hooks();
}

// Returns the entry number plus one, so that 0 can mean an untraced step: the first entry, number
// 0, gives token 1. The filter range excludes filter_hi and is compared with the target as given,
// segment bits included.
uint64_t fn_enter(const CPUState* c, uint32_t target) {
    FnTrace& t = g_fn_trace;
    if (target < t.filter_lo || target >= t.filter_hi) return 0;
    const uint32_t* g = c->r;
    const uint64_t n = t.entry_seq++;
    t.entry[n % kFnRingSize] = {n,     ~0ull, target, g[31], g[4],   g[5], g[6], g[7], g[9], g[16], g[17], g[18], g[19],
                                uint32_t(t.stack_top), frame32()};
    if (t.stack_top < kFnStackMax) s_fn_stack[t.stack_top] = {n, g[31]};
    else ++t.stack_overflows;
    ++t.stack_top;
    return n + 1;
}

// One step can feed several recorders, but the token belongs to the function trace alone. The
// event tracker also sees ordinary steps while calls are pending, since evcb_enter has to notice
// unwound ones.
uint64_t step_enter(const CPUState* c, uint32_t target) {
    if (!c) return 0;
    const uint32_t phys = target & 0x1FFFFFFF;
    if (s_attached) {
        bios_step(c, phys);
        if (g_evcb_walk.ring && (phys == 0xB0 || g_evcb_walk.pending)) evcb_enter(c, phys);
    }
    if (g_pc_probe.armed) probe_hit(phys, c);
    return g_fn_trace.active && g_fn_trace.entry ? fn_enter(c, target) : 0;
}

void step_exit(const CPUState* c, uint32_t target, uint64_t token) {
    if (g_evcb_walk.pending && c) evcb_exit(c);
    FnTrace& t = g_fn_trace;
    if (!token || !c || !t.exit) return;
    const uint64_t n = token - 1;
    uint32_t entry_ra = c->r[31];
    if (t.stack_top > kFnStackMax) {
        --t.stack_top;  // beyond the kept frames: trust the nesting
    } else {
        int k = t.stack_top - 1;
        while (k >= 0 && s_fn_stack[k].seq != n) --k;
        if (k < 0) {
            ++t.unmatched_returns;  // its entry was cleared or unwound away
        } else {
            // Frames above it never returned (an exception unwound them).
            t.unmatched_returns += uint64_t(t.stack_top - 1 - k);
            entry_ra = s_fn_stack[k].ra;
            t.stack_top = k;
        }
    }
    // The step ended by moving to another target instead of returning: a tail transfer.
    if (c->pc && ((c->pc ^ entry_ra) & 0x1FFFFFFF)) ++t.tail_calls;
    const uint64_t m = t.exit_seq++;
    t.exit[m % kFnRingSize] = {m, n, target, c->r[2], c->r[3], uint32_t(t.stack_top), frame32()};
    FnEntryRecord& e = t.entry[n % kFnRingSize];
    // A long-running function's entry slot may since hold a newer entry.
    if (e.seq == n) e.exit_seq = m;
}

// Works out both hooks afresh. Entries are needed once the server is attached, a probe is armed or
// the function trace is on; exits only while the function trace is on or an event call is pending.
void update_step_hooks() {
    const bool fn = g_fn_trace.active && g_fn_trace.entry;
    g_core_trace.step_enter = (s_attached || g_pc_probe.armed || fn) ? step_enter : nullptr;
    g_core_trace.step_exit = (fn || g_evcb_walk.pending) ? step_exit : nullptr;
}

void gp1_observe(uint32_t word) {
    Gp1Trace& t = g_gp1_trace;
    t.slots[t.head] = {t.seq, word, g_debug_current_func_addr, g_debug_last_store_pc, frame32(), machine_regs(debug_cpu_ptr)};
    t.head = (t.head + 1) % kGp1TraceSize;
    ++t.seq;
}

// JOY_CTRL is a halfword register: its writes are traced as such. The counter is the guest word
// the card driver keeps at 0x7514.
void sio_ctrl_observe(uint32_t value) {
    uint32_t counter;
    std::memcpy(&counter, g_psx_ram + 0x7514, 4);
    const uint64_t n = g_sio_ctrl_reg_trace.seq++;
    g_sio_ctrl_reg_trace.ring[n % kSioCtrlRegTraceSize] = {
        n, g_debug_last_store_pc, g_debug_current_func_addr, value, uint32_t(sio_get_seq()), counter, 2, machine_regs(debug_cpu_ptr)};
}

// pc_probe_merge strips the segment bits, so 0x80044580 is watched as 0x44580. The presets hold at
// most nine addresses, which leaves room in the 16 slots for a list added to one.
const uint32_t kPreset1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                             0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kPreset2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kPreset3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kPreset4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                             0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kPreset5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
}  // namespace

// Without a CPU the register fields are zero, but i_stat, i_mask and the exception flag are still
// live.
MachineRegs machine_regs(const CPUState* c) {
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    if (!c) return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, i_stat, i_mask, in_exc};
    const uint32_t* g = c->r;
    return {c->pc, g[31], g[29], g[2], g[3], g[4], g[5], g[6], g[7], c->cop0[COP0_SR], c->cop0[COP0_EPC], i_stat, i_mask, in_exc};
}

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                         uint32_t ra) {
    BiosCallLog& b = g_bioscall;
    const uint64_t n = b.seq++;
    b.ring[n % kBiosCallRingSize] = {n,  table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr, frame32(),
                                     uint8_t(psx_get_in_exception() ? 1 : 0)};
    const uint32_t h = (table >> 2) ^ (index * 0x9E3779B1u);
    // Linear probing in a table whose slots are not freed here: the first slot with count 0 shows
    // that the pair is new. When the table is full, a new pair goes uncounted, though its ring
    // record is kept.
    for (uint32_t k = 0; k < kBiosCallUniqueSize; ++k) {
        BiosCallCount& s = b.unique[(h + k) % kBiosCallUniqueSize];
        if (s.count == 0) {
            s = {table, index, 1};
            ++b.unique_count;
            return;
        }
        if (s.table == table && s.index == index) {
            ++s.count;
            return;
        }
    }
}

// Reads memory through word and byte alone, so the caller picks the source; a null cpu gives zero
// registers. seq, fn_entry_seq and tag get neutral values, which evcb_record then replaces.
void evcb_capture(EvcbSnapshot* out, const CPUState* cpu, uint32_t (*word)(uint32_t), uint8_t (*byte)(uint32_t)) {
    EvcbSnapshot& s = *out;
    s.seq = s.fn_entry_seq = ~0ull;
    s.tag = 0;
    s.base = word(0x120);
    s.total_bytes = word(0x124);
    // A partial entry at the end is dropped, and the size the guest states is capped at
    // kEvcbMaxEntries.
    s.entry_count = s.total_bytes >= kEvcbEntryBytes ? s.total_bytes / kEvcbEntryBytes : 0;
    if (s.entry_count > kEvcbMaxEntries) s.entry_count = kEvcbMaxEntries;
    s.a0 = cpu ? cpu->r[4] : 0;
    s.a1 = cpu ? cpu->r[5] : 0;
    s.v0 = cpu ? cpu->r[2] : 0;
    s.counter_7514 = word(0x7514);
    s.flag_755a = byte(0x755A);
    s.flag_75c0 = word(0x75C0);
    s.frame = frame32();
    const uint32_t off = s.base % 0x200000;
    s.listed = 0;
    // Stops before an entry that would cross the end of the 2 MiB, so listed can be less than
    // entry_count. A base of 0x8000E000 gives off 0xE000.
    while (s.listed < s.entry_count && off + kEvcbEntryBytes * (s.listed + 1) <= 0x200000) {
        const uint32_t e = off + kEvcbEntryBytes * s.listed;
        for (uint32_t k = 0; k < kEvcbEntryBytes / 4; ++k) s.entries[s.listed][k] = word(e + 4 * k);
        ++s.listed;
    }
}

void evcb_walk_clear() {
    EvcbWalk& w = g_evcb_walk;
    w.seq = w.entry_count = w.exit_count = w.unwound_count = 0;
    w.pending = 0;
    update_step_hooks();
}

void fn_trace_set_active(int on) {
    g_fn_trace.active = on ? 1 : 0;
    update_step_hooks();
}

void fn_trace_clear() {
    FnTrace& t = g_fn_trace;
    if (t.entry) std::memset(static_cast<void*>(t.entry), 0, sizeof(FnEntryRecord) * kFnRingSize);
    if (t.exit) std::memset(static_cast<void*>(t.exit), 0, sizeof(FnExitRecord) * kFnRingSize);
    t.entry_seq = t.exit_seq = 0;
    t.stack_top = 0;
    t.unmatched_returns = t.stack_overflows = t.tail_calls = 0;
    t.direct_seen = t.direct_no_cpu = t.direct_filtered = 0;
}

void pc_probe_reset() {
    g_pc_probe = PcProbe{};
    s_probe_last_pc = 0xFFFFFFFF;
    update_step_hooks();
}

// Zero, duplicates and addresses beyond the sixteenth are ignored without notice. 0x80044580 and
// 0xA0044580 share one slot.
void pc_probe_merge(uint32_t a) {
    PcProbe& p = g_pc_probe;
    a &= 0x1FFFFFFF;
    if (!a) return;
    for (int i = 0; i < p.n; ++i)
        if (p.slot[i].pc == a) return;
    if (p.n < 16) p.slot[p.n++] = PcProbeSlot{a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void pc_probe_preset(long which) {
    const uint32_t* list = kPreset1;
    size_t n = sizeof kPreset1 / 4;
    switch (which) {
    case 2: list = kPreset2, n = sizeof kPreset2 / 4; break;
    case 3: list = kPreset3, n = sizeof kPreset3 / 4; break;
    case 4: list = kPreset4, n = sizeof kPreset4 / 4; break;
    case 5: list = kPreset5, n = sizeof kPreset5 / 4; break;
    default: break;
    }
    for (size_t i = 0; i < n; ++i) pc_probe_merge(list[i]);
}

void pc_probe_parse_list(const char* text) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", text);
    // strtok_r writes into its input, hence the copy, which cuts the text at 511 characters. Base
    // 0 makes an unprefixed 80044580 decimal, and a token that is no number becomes 0, which the
    // merge ignores.
    for (char* save = nullptr; char* tok = strtok_r(save ? nullptr : buf, ", \t\n", &save);)
        pc_probe_merge(uint32_t(std::strtoul(tok, nullptr, 0)));
}

int pc_probe_arm() {
    g_pc_probe.armed = g_pc_probe.n > 0;
    // Interpreted code reports its transfers only while the watch is on.
    if (g_pc_probe.armed) g_transfer_watch_armed = 1;
    update_step_hooks();
    return g_pc_probe.armed;
}

void pc_probe_observe(uint32_t target, const CPUState* cpu) {
    if (g_pc_probe.armed && cpu) probe_hit(target & 0x1FFFFFFF, cpu);
}

void pc_probe_env_setup() {
    const char* nd = std::getenv("PSX_ND_INTRO_PROBE");
    const char* pcs = std::getenv("PSX_PC_PROBE");
    // A value starting with 0 is off. 3 picks the third list, and a text without a number, such as
    // yes, converts to 0 and so gets the first.
    const bool use_nd = nd && *nd && *nd != '0';
    if (!use_nd && !(pcs && *pcs)) return;
    pc_probe_reset();
    if (use_nd) pc_probe_preset(std::strtol(nd, nullptr, 10));
    if (pcs && *pcs) pc_probe_parse_list(pcs);
    if (pc_probe_arm()) {
        std::printf("kestrovan: pc_probe armed (%d pcs)\n", g_pc_probe.n);
        std::fflush(stdout);
    }
}

// May run again: buffers already allocated are kept, while the GP1 trace restarts at 0.
void debug_trace_recorders_attach() {
    if (!g_gp1_trace.slots) g_gp1_trace.slots = static_cast<Gp1TraceEntry*>(std::calloc(kGp1TraceSize, sizeof(Gp1TraceEntry)));
    g_gp1_trace.seq = 0;
    g_gp1_trace.head = 0;
    g_gpu_gp1_observer = g_gp1_trace.slots ? gp1_observe : nullptr;
    g_sio_ctrl_observer = sio_ctrl_observe;
    FnTrace& t = g_fn_trace;
    if (!t.entry) t.entry = static_cast<FnEntryRecord*>(std::calloc(kFnRingSize, sizeof(FnEntryRecord)));
    if (!t.exit) t.exit = static_cast<FnExitRecord*>(std::calloc(kFnRingSize, sizeof(FnExitRecord)));
    // The function trace gets both buffers or neither: a null entry keeps it off, whatever active
    // says.
    if (!t.entry || !t.exit) {
        std::free(t.entry);
        std::free(t.exit);
        t.entry = nullptr;
        t.exit = nullptr;
    }
    if (!g_evcb_walk.ring) g_evcb_walk.ring = static_cast<EvcbSnapshot*>(std::calloc(kEvcbRingSize, sizeof(EvcbSnapshot)));
    // Set before update_step_hooks, which reads it to install step_enter.
    s_attached = true;
    update_step_hooks();
}
