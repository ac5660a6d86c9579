/*
 * Finds places where compiled guest code and the interpreter disagree, by running the same stretch
 * of code in both from the same saved registers. Block mode goes from one leader to the next and
 * compares bus accesses alone; function mode goes from ls_func_enter to ls_func_exit and then also
 * compares the general registers, HI and LO. Both modes share one trace buffer and g_ls_mode, so a
 * single recording can be open at a time. Each mode keeps its first divergence, stops checking
 * after it and reports it as JSON. A separate ring holds registers and counters from before and
 * after watched calls.
 */
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/ls_trace.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/diag_text.h"

// Block and function lockstep: compiled code records its bus accesses between two leaders (or
// over a whole call), the interpreter replays the same guest code against that trace.

uint32_t g_callret_lo, g_callret_hi;
TraceRing<CallRetEntry, 64> g_callret_ring;

using namespace ls_trace;

namespace {
// Trace entries kept with a divergence; the full trace may be longer.
constexpr int kDivTrace = 48;

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// ---- block and function lockstep ----
struct Divergence {
    // The first finding of one mode together with its running counters. Once found is set, that
    // mode checks nothing more. kind is an index into the mode's own name table, so 5 means
    // read-addr for blocks but write-val for functions. For bus and register findings, expected is
    // the interpreter's value and actual the compiled code's.
    uint32_t found, kind, frame, where, pc, addr, expected, actual;
    int32_t reg;
    uint64_t checked;
    uint64_t skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
    Entry trace[kDivTrace];
    uint32_t trace_n;
    int32_t idx;
};

// First and last frame to check, both included. An upper bound of 0 turns block mode off.
uint32_t s_ls_lo, s_ls_hi;
int s_ls_record_only;
// Registers at the start of the block being recorded, from which its replay begins.
CPUState s_ls_r0;
uint32_t s_ls_block;
Divergence s_ls_div;

uint32_t s_lsf_lo, s_lsf_hi;
int s_lsf_record_only, s_lsf_recording;
// The dispatched entry is kept so that ls_func_exit can tell whether it closes the same call.
uint32_t s_lsf_dispatch_entry, s_lsf_entry, s_lsf_frame;
CPUState s_lsf_r0;
Divergence s_lsf_div;

const char* const kBlockKinds[] = {"none",      "reg",  "hi", "lo", "write-val", "read-addr", "write-addr",
                                   "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none",       "gpr",       "hi",         "lo",
                                  "pc",         "write-val", "read-addr",  "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// Keeps the start of the trace, not the part around the divergence. idx tells how far the replay
// had come, so it may lie beyond the kept entries.
void copy_div_trace(Divergence& d) {
    d.trace_n = g_n < static_cast<uint32_t>(kDivTrace) ? g_n : kDivTrace;
    std::memcpy(d.trace, g_trace, d.trace_n * sizeof(Entry));
    d.idx = static_cast<int32_t>(g_idx);
}

// The instruction word at a guest PC, read beside the bus (which answers from the trace).
uint32_t fetch_word(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    uint32_t w = 0;
    if (phys < 0x00800000) {
        // The mask aligns the address and folds the first 8 MiB onto 2 MiB of RAM: 0x80210004
        // reads offset 0x10004. Outside RAM and BIOS the word stays 0, which MIPS executes as a
        // no-op.
        std::memcpy(&w, memory_get_ram_ptr() + (phys & 0x1FFFFC), 4);
    } else if (phys >= 0x1FC00000 && phys < 0x1FC00000 + kBiosSize) {
        if (const uint8_t* bios = memory_get_bios_ptr()) std::memcpy(&w, bios + ((phys - 0x1FC00000) & ~3u), 4);
    }
    return w;
}

// The interpreter's unsupported-instruction record, kept across a replay.
struct UnsupportedRecord {
    int seen;
    uint32_t pc, insn;
    const char* reason;
};
UnsupportedRecord save_unsupported() {
    return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
}
void restore_unsupported(const UnsupportedRecord& u) {
    g_unsupported_seen = u.seen;
    g_unsupported_pc = u.pc;
    g_unsupported_insn = u.insn;
    g_unsupported_reason = u.reason;
}

void replay_end() {
    // A load still pending here belongs to the replay's register copy and must not land in the
    // live registers.
    dirty_ram_ld_delay_discard();
    g_ls_replay_active = 0;
    g_ls_mode = 0;
}

// Replays the recorded block on a register copy until it arrives at the leader just reached. The
// limit of 512 instructions and a non-zero interpreter result end the replay without a finding of
// their own; only a bus mismatch becomes one.
void ls_replay_and_compare(uint32_t frame, uint32_t current_block) {
    CPUState copy = s_ls_r0;
    const UnsupportedRecord unsupported = save_unsupported();
    replay_begin();
    uint32_t pc = s_ls_block | 0x80000000u;
    for (int n = 0; n < 512 && !g_mismatch && !g_replay_done; ++n) {
        g_cur_pc = pc;
        uint32_t next = pc + 4;
        const int r = exec_one_fetched(&copy, pc, fetch_word(pc), &next);
        dirty_ram_ld_delay_flush(&copy);
        if (r) break;
        // Tested after an instruction has run, so a block that branches back to its own start is
        // replayed for one pass instead of ending at once. The mask reduces the PC to the RAM
        // offset in which leaders are given.
        if ((next & 0x1FFFFF) == current_block) break;
        pc = next;
    }
    ++s_ls_div.checked;
    replay_end();
    // The interpreter may have noted an unsupported instruction during the replay; that note must
    // not replace one from the real run.
    restore_unsupported(unsupported);
    if (!g_mismatch) return;
    Divergence& d = s_ls_div;
    if (!d.found) {
        // Turns the trace's mismatch codes into block kinds: 0 trace-exhausted, 1 read-addr, 2
        // write-addr, 3 write-val. Function mode needs its own table because its kinds are
        // numbered differently.
        static const uint32_t kind_of[] = {7, 5, 6, 4};
        d.found = 1;
        d.kind = g_m_kind <= 3 ? kind_of[g_m_kind] : 7;
        d.frame = frame;
        d.where = s_ls_block;
        d.pc = g_m_pc;
        d.addr = g_m_addr;
        d.expected = g_m_exp;
        d.actual = g_m_act;
        d.reg = 0;
    }
    copy_div_trace(d);
}

void lsf_record(uint32_t kind, uint32_t frame, uint32_t entry, uint32_t pc, uint32_t addr, uint32_t expected,
                uint32_t actual, int32_t reg, uint32_t steps) {
    Divergence& d = s_lsf_div;
    // The first finding wins, so a path-cap or unsupported stop noted inside the replay loop is
    // not replaced by the comparisons after it.
    if (d.found) return;
    d.found = 1;
    d.kind = kind;
    d.frame = frame;
    d.where = entry;
    d.pc = pc;
    d.addr = addr;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    d.trace_ops = g_n;
    d.replay_ops = g_idx;
    d.steps = steps;
    copy_div_trace(d);
}

// Replays a whole call from its entry and compares the result with cpu, the state the compiled
// code ended in. A bus mismatch is reported ahead of any register difference, since wrong
// registers are often just its consequence.
void lsf_replay_and_compare(const CPUState* cpu, uint32_t frame, uint32_t entry) {
    CPUState copy = s_lsf_r0;
    copy.pc = entry;
    const UnsupportedRecord unsupported = save_unsupported();
    const uint32_t saved_store_pc = g_debug_last_store_pc, saved_func = g_debug_current_func_addr;
    replay_begin();
    // Cleared so that a set flag after a step can only come from this replay; the earlier record
    // is put back afterwards.
    g_unsupported_seen = 0;
    uint32_t pc = entry;
    uint32_t i = 0;
    bool success = false;
    for (;; ++i) {
        // The end is reached when the PC matches the compiled exit, segment bits aside, and the
        // whole trace is used up. The second condition keeps the replay going when the code merely
        // passes that address with accesses still to come. At least one instruction has to run
        // first.
        if (i > 0 && cpu->pc && ((pc ^ cpu->pc) & 0x1FFFFFFF) == 0 && g_idx >= g_n) {
            success = true;
            break;
        }
        if (i == 250000) {
            // In this record expected is the PC at which the compiled code ended and actual the
            // one where the replay gave up.
            lsf_record(10, frame, entry, pc, 0, cpu->pc, pc, 0, i);
            break;
        }
        if (g_mismatch || g_replay_done) break;
        g_cur_pc = pc;
        uint32_t next = pc + 4;
        const uint32_t word = fetch_word(pc);
        const int r = exec_one_fetched(&copy, pc, word, &next);
        dirty_ram_ld_delay_flush(&copy);
        if (g_unsupported_seen) {
            lsf_record(11, frame, entry, pc, 0, 0, word, 0, i);
            break;
        }
        // A non-zero result means the next PC is in the register copy, so the replay follows it
        // there, whereas a block replay stops.
        pc = r ? copy.pc : next;
    }
    ++s_lsf_div.checked;
    replay_end();
    restore_unsupported(unsupported);
    g_debug_last_store_pc = saved_store_pc;
    g_debug_current_func_addr = saved_func;
    if (g_mismatch) {
        static const uint32_t kind_of[] = {8, 6, 7, 5};
        lsf_record(g_m_kind <= 3 ? kind_of[g_m_kind] : 8, frame, entry, g_m_pc, g_m_addr, g_m_exp, g_m_act, 0, i);
        return;
    }
    // The replay asked for more than the trace holds. expected and actual carry entry counts here,
    // not values.
    if (g_replay_done) {
        lsf_record(8, frame, entry, g_cur_pc, 0, g_n, g_idx, 0, i);
        return;
    }
    // What remains is a path-cap or unsupported stop, already recorded in the loop. Its registers
    // come from an unfinished run and say nothing.
    if (!success) return;
    // Only the lowest-numbered register that differs is reported; HI and then LO are looked at
    // only when all 32 agree.
    for (int r = 0; r < 32; ++r)
        if (copy.r[r] != cpu->r[r]) {
            lsf_record(1, frame, entry, pc, 0, copy.r[r], cpu->r[r], r, i);
            return;
        }
    if (copy.hi != cpu->hi) lsf_record(2, frame, entry, pc, 0, copy.hi, cpu->hi, 0, i);
    else if (copy.lo != cpu->lo) lsf_record(3, frame, entry, pc, 0, copy.lo, cpu->lo, 0, i);
}

void put_trace(DiagText& t, const Divergence& d, int size) {
    for (uint32_t k = 0; k < d.trace_n; ++k) {
        // One entry takes 23 characters with its comma and quotes, so 48 leaves room for it and
        // the closing brackets. When space runs short the list is cut, but the JSON stays well
        // formed.
        if (static_cast<int>(t.size()) + 48 > size) break;
        const Entry& e = d.trace[k];
        char pair[32];
        DiagText p(pair, sizeof pair);
        static const char kHex[] = "0123456789ABCDEF";
        // A write of size 4 with value 42 to 0x1F801070 comes out as "W4:1F801070=0000002A".
        p.s(k ? ",\"" : "\"").c(e.kind ? 'W' : 'R').u(e.size).c(':');
        for (int s = 28; s >= 0; s -= 4) p.c(kHex[(e.addr >> s) & 15]);
        p.c('=');
        for (int s = 28; s >= 0; s -= 4) p.c(kHex[(e.value >> s) & 15]);
        p.c('"');
        p.commit();
        t.s(p.data(), p.size());
        t.commit();
    }
}

int finish_json(DiagText& t, char* buf, int size) {
    t.commit();
    (void)buf;
    (void)size;
    return static_cast<int>(t.size());
}

}  // namespace

// ---- block lockstep ----

void ls_set_window(uint32_t lo, uint32_t hi) {
    s_ls_lo = lo;
    s_ls_hi = hi;
}
void ls_set_record_only(int on) { s_ls_record_only = on; }

// Called with the physical address of a block about to run. One call can both close the previous
// block, by replaying it, and open the next. The CPU pointer is handed back unchanged on each
// path.
const void* ls_at_leader(uint32_t block, const CPUState* cpu) {
    if (g_func_active) {
        // ls_func_enter receives no CPU state, so the first leader after it supplies the start
        // registers and opens the trace. Later leaders of the same call change nothing, as the
        // recording flag is then set.
        if (cpu && !s_lsf_recording && !s_lsf_div.found && g_ls_mode == 0) {
            s_lsf_r0 = *cpu;
            clear();
            s_lsf_entry = block | 0x80000000u;
            s_lsf_recording = 1;
            g_ls_mode = 1;
        }
        return cpu;
    }
    if (s_ls_hi == 0 || s_ls_div.found || !cpu || g_ls_mode == 2) return cpu;
    const uint32_t f = frame_now();
    if (f < s_ls_lo || f > s_ls_hi) {
        // Leaving the frame window drops the open recording without checking it.
        if (g_block_recording && g_ls_mode == 1) g_ls_mode = 0;
        g_block_recording = 0;
        return cpu;
    }
    if (g_block_recording && g_ls_mode == 1) {
        // Recording ends before the replay, which needs the finished trace of the block just left.
        g_ls_mode = 0;
        if (s_ls_record_only)
            ++s_ls_div.checked;
        else
            ls_replay_and_compare(f, block);
        g_block_recording = 0;
        if (s_ls_div.found) return cpu;
    }
    g_block_recording = 0;
    // Only blocks in RAM above the first 64 KiB are recorded. An address with segment bits, such
    // as 0x80010000, fails the upper bound too. After any other leader nothing is open until the
    // next one that qualifies.
    if (block >= 0x10000 && block <= 0x1FFFFF) {
        s_ls_r0 = *cpu;
        clear();
        s_ls_block = block;
        g_block_recording = 1;
        g_ls_mode = 1;
    }
    return cpu;
}

int ls_get_diverge_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const Divergence& d = s_ls_div;
    DiagText t(buf, static_cast<size_t>(size));
    t.s("{\"found\":").u(d.found).s(",\"kind\":\"").s(d.kind < 10 ? kBlockKinds[d.kind] : "none");
    t.s("\",\"frame\":").u(d.frame).s(",\"block\":").hex8q(d.where).s(",\"pc\":").hex8q(d.pc);
    t.s(",\"addr\":").hex8q(d.addr).s(",\"interp_expected\":").hex8q(d.expected);
    t.s(",\"compiled_actual\":").hex8q(d.actual).s(",\"reg\":").i(d.reg).s(",\"blocks_checked\":").u(d.checked);
    t.s(",\"window\":[").u(s_ls_lo).c(',').u(s_ls_hi).s("],\"div_idx\":").i(d.idx).s(",\"trace\":[");
    t.commit();
    put_trace(t, d, size);
    t.s("]}");
    return finish_json(t, buf, size);
}

// ---- function lockstep ----

void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_lsf_lo = lo;
    s_lsf_hi = hi;
}
void ls_func_set_record_only(int on) { s_lsf_record_only = on; }

void ls_func_enter(uint32_t entry, int enabled) {
    if (s_lsf_hi == 0 || s_lsf_div.found || !enabled) return;
    // Only one call is followed at a time: a call made inside it arrives here, is counted as a
    // conflict and stays part of the outer recording.
    if (g_ls_replay_active || g_ls_mode || g_func_active || g_shadow_owner || g_block_recording) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    const uint32_t f = frame_now();
    if (f < s_lsf_lo || f > s_lsf_hi) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    // Segment bits are dropped first, so 0x80012000 is tested as 0x12000. Entries outside the
    // checked RAM range are ignored and not counted.
    const uint32_t off = entry & 0x1FFFFFFF;
    if (off < 0x10000 || off > 0x1FFFFF) return;
    s_lsf_dispatch_entry = s_lsf_entry = entry;
    s_lsf_frame = f;
    // Cleared at entry so that the flag speaks only of exceptions during this call. Recording
    // itself waits for the first leader.
    g_func_saw_exception = 0;
    g_func_active = 1;
    s_lsf_recording = 0;
}

// Closes the recording and counts it once, under the first reason that applies. A call interrupted
// by an exception is not compared, because the trace may hold accesses of the handler that a
// replay of the function would not make. An overflowed trace is incomplete and would give false
// findings.
void ls_func_exit(uint32_t entry, const CPUState* cpu, int completed) {
    if (!g_func_active) return;
    g_ls_mode = 0;
    g_func_active = 0;
    // An exit for a different entry ends the recording unchecked, since the registers at hand do
    // not belong to the call that was opened.
    if (entry != s_lsf_dispatch_entry) {
        ++s_lsf_div.skipped_conflict;
        s_lsf_recording = 0;
        return;
    }
    if (!s_lsf_recording || !completed || !cpu)
        ++s_lsf_div.skipped_unhandled;
    else if (g_func_saw_exception)
        ++s_lsf_div.skipped_irq;
    else if (g_overflow)
        ++s_lsf_div.skipped_overflow;
    else if (s_lsf_record_only)
        ++s_lsf_div.checked;
    else
        lsf_replay_and_compare(cpu, s_lsf_frame, entry);
    s_lsf_recording = 0;
}

int ls_get_func_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const Divergence& d = s_lsf_div;
    DiagText t(buf, static_cast<size_t>(size));
    t.s("{\"found\":").u(d.found).s(",\"kind\":\"").s(d.kind < 12 ? kFuncKinds[d.kind] : "none");
    t.s("\",\"frame\":").u(d.frame).s(",\"entry\":").hex8q(d.where).s(",\"pc\":").hex8q(d.pc);
    t.s(",\"addr\":").hex8q(d.addr).s(",\"interp_expected\":").hex8q(d.expected);
    t.s(",\"compiled_actual\":").hex8q(d.actual).s(",\"reg\":").i(d.reg).s(",\"segments_checked\":").u(d.checked);
    t.s(",\"skipped_irq\":").u(d.skipped_irq).s(",\"skipped_overflow\":").u(d.skipped_overflow);
    t.s(",\"skipped_unhandled\":").u(d.skipped_unhandled).s(",\"skipped_conflict\":").u(d.skipped_conflict);
    t.s(",\"skipped_disabled\":").u(d.skipped_disabled).s(",\"window\":[").u(s_lsf_lo).c(',').u(s_lsf_hi);
    t.s("],\"trace_ops\":").u(d.trace_ops).s(",\"replay_ops\":").u(d.replay_ops).s(",\"steps\":").u(d.steps);
    t.s(",\"div_idx\":").i(d.idx).s(",\"trace\":[");
    t.commit();
    put_trace(t, d, size);
    t.s("]}");
    return finish_json(t, buf, size);
}

// ---- call/return watch ----

CallRetEntry* callret_begin(const CPUState* cpu, uint32_t pc, uint32_t target) {
    // The entry is a slot of the ring, so the caller passes it to callret_end but does not own or
    // free it.
    CallRetEntry* e = &g_callret_ring.next();
    uint64_t exc = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc, nullptr);
    *e = {};
    e->cyc = psx_get_cycle_count();
    e->f = frame_now();
    e->pc = pc;
    e->tgt = target;
    e->sp_b = cpu->r[29];
    e->ra_b = cpu->r[31];
    e->s0_b = cpu->r[16];
    e->s3_b = cpu->r[19];
    // Until callret_end runs, these three hold raw counter values; it turns them into differences.
    // An entry whose call has not returned therefore shows totals.
    e->dstatic = static_cast<uint32_t>(g_dispatch_static_hits);
    e->dblocks = static_cast<uint32_t>(g_dirty_interp_stats.blocks_run);
    e->dexc = static_cast<uint32_t>(exc);
    return e;
}

void callret_end(CallRetEntry* e, uint32_t path, const CPUState* cpu) {
    // Null is accepted, so a caller can pass on the pointer of a call it did not watch.
    if (!e) return;
    uint64_t exc = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc, nullptr);
    e->path = path;
    e->pc_a = cpu->pc;
    e->ra_a = cpu->r[31];
    e->sp_a = cpu->r[29];
    e->s0_a = cpu->r[16];
    e->s3_a = cpu->r[19];
    e->v0_a = cpu->r[2];
    e->bail = static_cast<uint32_t>(g_psx_call_bail);
    e->rfe = static_cast<uint32_t>(g_rfe_escape_pending);
    e->esc = g_exc_escape_reason;
    e->in_exc = psx_get_in_exception();
    // Unsigned subtraction stays right across a 32-bit wrap: 0xFFFFFFFE before and 3 after give 5.
    e->dstatic = static_cast<uint32_t>(g_dispatch_static_hits) - e->dstatic;
    e->dblocks = static_cast<uint32_t>(g_dirty_interp_stats.blocks_run) - e->dblocks;
    e->dexc = static_cast<uint32_t>(exc) - e->dexc;
    e->last_func = g_debug_current_func_addr;
}

// Clearing the two findings is what lets checking start again, once a window is set anew. The
// saved start registers and the shared trace flags are not touched here.
void ls_lockstep_reset_for_tests() {
    s_ls_lo = s_ls_hi = s_lsf_lo = s_lsf_hi = 0;
    s_ls_record_only = s_lsf_record_only = 0;
    s_lsf_recording = 0;
    s_ls_div = {};
    s_lsf_div = {};
    g_callret_lo = g_callret_hi = 0;
    g_callret_ring.seq = 0;
}
