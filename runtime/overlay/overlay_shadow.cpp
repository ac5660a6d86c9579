// Shadow diff: the interpreter runs a candidate's code for real while its loads, stores,
// instruction-cache fetches and cycles are recorded; then the candidate's native function runs on
// a copy of the starting CPU state against the recording, and the two end states are compared. A
// candidate that differs never runs natively again (device_touch). Also here: register
// fingerprints around native dispatches and the JSON texts the debug server reads.
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shadow.h"

namespace ovl {

namespace {

// With at most 16 rows for one address, the 512 rows have space for at least 32 different
// addresses, so one candidate that keeps failing cannot fill the table alone.
constexpr int kSdivMax = 512;
constexpr int kSdivPerEntry = 16;
// Upper bound on the dispatches that follow the candidate's own function. A run that reaches it
// stops where it is and is compared as it stands.
constexpr int kContinueSteps = 8192;

// Hooks that may each be null. Without a begin hook gte_begin answers 1, so a missing hook does
// not count as a replay that failed to start.
OverlayShadowGteOps s_gte;

int gte_begin() { return s_gte.replay_begin ? s_gte.replay_begin() : 1; }
void gte_end() {
    if (s_gte.replay_end) s_gte.replay_end();
}

// Globals as they were before a shadow run. There is a single slot, so shadow runs cannot nest: a
// second save_state would overwrite what the first still has to put back.
struct Saved {
    int native_exec, suppress_irq, mmio_watch, exec_phase, call_bail;
    uint32_t func_addr;
    uint64_t irq_callcount, irq_suppressed;
} s_saved;

// Runs started, runs that differed, and runs that gave no verdict because recording could not
// start, failed or met an exception. The escape counters cover runs abandoned midway, the second
// one those abandoned in the native half.
uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev;
uint32_t s_shadow_escapes, s_shadow_escapes_native;

// Register fingerprints of the first divergence that had two end states to compare. Later ones do
// not replace it until shadow_reset clears the flag.
int s_detail_captured;
uint32_t s_detail_addr;
uint32_t s_detail_native[34], s_detail_interp[34];  // r0-r31, hi, lo

OverlayShadowDivergence s_sdiv[kSdivMax];
int s_sdiv_n;


const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void save_state() {
    // The values are positional and must stay in the order of Saved's fields: five ints, the
    // function address, then the two interrupt counters.
    s_saved = {g_loader.native_exec,     g_loader.suppress_irq,  g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
               g_debug_current_func_addr, g_loader.irq_callcount, g_loader.irq_suppressed};
}

// Full restore for the escape path, where it is unknown how far the run came. A run that returns
// normally goes through leave and the restores at the end of run_shadow_diff instead.
void restore_state() {
    g_loader.native_exec = s_saved.native_exec;
    g_loader.suppress_irq = s_saved.suppress_irq;
    g_shadow_mmio_watch = s_saved.mmio_watch;
    g_exec_phase = s_saved.exec_phase;
    g_psx_call_bail = s_saved.call_bail;
    g_debug_current_func_addr = s_saved.func_addr;
    g_loader.irq_callcount = s_saved.irq_callcount;
    g_loader.irq_suppressed = s_saved.irq_suppressed;
}

void regs_of(const CPUState& s, uint32_t* out) {
    std::memcpy(out, s.r, sizeof s.r);
    out[32] = s.hi;
    out[33] = s.lo;
}

// Kind 0 means no difference. 1 is pc, 2 a general register, 3 hi, 4 lo, 5 cop0, 6 and 7 GTE data
// and control, 8 and 9 the muldiv and GTE ready times, 10 to 14 the load-delay fields, 15 the
// cycle count. run_shadow_diff adds 16 for a replay that could not start or did not match, and 18
// for a scheduler bail with otherwise equal states.
struct Diff {
    int kind = 0, index = -1, reg = -1, hi = 0, lo = 0;
    uint32_t native = 0, interp = 0;
};

// The first difference, in the order of the kinds.
Diff compare(const CPUState& n, const CPUState& i, uint64_t cyc_native, uint64_t cyc_interp) {
    Diff d;
    // Fills the shared d and also returns a copy. The register, hi and lo cases ignore that copy,
    // because they still have a field of their own to set in d.
    auto set = [&](int kind, int index, uint32_t a, uint32_t b) {
        d.kind = kind;
        d.index = index;
        d.native = a;
        d.interp = b;
        return d;
    };
    if (n.pc != i.pc) return set(1, -1, n.pc, i.pc);
    for (int r = 0; r < 32; ++r)
        if (n.r[r] != i.r[r]) {
            set(2, r, n.r[r], i.r[r]);
            d.reg = r;
            return d;
        }
    if (n.hi != i.hi) {
        set(3, -1, n.hi, i.hi);
        d.hi = 1;
        return d;
    }
    if (n.lo != i.lo) {
        set(4, -1, n.lo, i.lo);
        d.lo = 1;
        return d;
    }
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r]) return set(5, r, n.cop0[r], i.cop0[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r]) return set(6, r, n.gte_data[r], i.gte_data[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return set(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
    if (n.muldiv_ready != i.muldiv_ready) return set(8, -1, uint32_t(n.muldiv_ready), uint32_t(i.muldiv_ready));
    if (n.gte_ready != i.gte_ready) return set(9, -1, uint32_t(n.gte_ready), uint32_t(i.gte_ready));
    for (int b = 0; b < 33; ++b)
        if (n.reg_delay[b] != i.reg_delay[b]) return set(10, b, n.reg_delay[b], i.reg_delay[b]);
    if (n.delay_index != i.delay_index) return set(11, -1, n.delay_index, i.delay_index);
    if (n.last_load_reg != i.last_load_reg) return set(12, -1, n.last_load_reg, i.last_load_reg);
    if (n.pending_load_reg != i.pending_load_reg) return set(13, -1, n.pending_load_reg, i.pending_load_reg);
    if (n.pending_load_delay != i.pending_load_delay) return set(14, -1, n.pending_load_delay, i.pending_load_delay);
    // Compared in 64 bits but reported in d as the low 32. The full counts reach the divergence
    // row separately through record.
    if (cyc_native != cyc_interp) return set(15, -1, uint32_t(cyc_native), uint32_t(cyc_interp));
    return d;
}

// What the recorder and the replay report about the memory trace. If the replay never starts,
// trace_ops alone is filled in and the rest stays 0.
struct Trace {
    uint32_t trace_ops = 0, replay_ops = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
};

// Books one divergence. The counters and the marks on the candidate come first and apply each
// time, while the detail capture and the table row below have limits and may be skipped.
void record(OverlayCandidate& c, int ci, const Diff& d, uint64_t cyc_native, uint64_t cyc_interp, const Trace& t,
            const CPUState* native, const CPUState* interp) {
    ++s_shadow_divs;
    c.diff_passes = 0;
    c.device_touch = 1;
    // A scheduler bail goes further than device_touch and puts the candidate in state 2.
    // valid_count drops only if the candidate was in state 0 and the count is above zero, so a
    // candidate already in state 2 is not subtracted twice.
    if (g_loader.shadow_scheduler_bail && c.state != 2) {
        if (c.state == 0 && g_loader.valid_count > 0) --g_loader.valid_count;
        c.state = 2;
        loader_log("blacklist shadow scheduler divergence 0x%08X", c.addr | 0x80000000u);
    }
    // Both states are null when the native half never ran. The capture then stays open for a later
    // divergence that has registers to show.
    if (!s_detail_captured && native && interp) {
        s_detail_captured = 1;
        s_detail_addr = c.addr | 0x80000000u;
        regs_of(*native, s_detail_native);
        regs_of(*interp, s_detail_interp);
    }
    (void)ci;
    if (s_sdiv_n >= kSdivMax) return;
    int same = 0;
    // Rows hold the KSEG0 form of the address, so the comparison needs the same top bit. The
    // seventeenth divergence of one address is still counted in s_shadow_divs but gets no row.
    for (int k = 0; k < s_sdiv_n; ++k) same += s_sdiv[k].addr == (c.addr | 0x80000000u);
    if (same >= kSdivPerEntry) return;
    // seq is the run's number counted from 1, since s_shadow_calls was already raised for this
    // run. reg_native and reg_interp carry the differing pair for whichever kind was found, not
    // just for registers; reg is -1 unless the kind is 2. The RAM fields are fixed, because memory
    // is checked through the trace and not by comparing RAM.
    s_sdiv[s_sdiv_n++] = {.seq = s_shadow_calls,
                          .addr = c.addr | 0x80000000u,
                          .kind = d.kind,
                          .index = d.index,
                          .cycle_native = cyc_native,
                          .cycle_interp = cyc_interp,
                          .trace_ops = t.trace_ops,
                          .replay_ops = t.replay_ops,
                          .trace_kind = t.kind,
                          .trace_pc = t.pc,
                          .trace_addr = t.addr,
                          .trace_expected = t.expected,
                          .trace_actual = t.actual,
                          .reg = d.kind == 2 ? d.reg : -1,
                          .reg_native = d.native,
                          .reg_interp = d.interp,
                          .hi = d.hi,
                          .lo = d.lo,
                          .ram_off = -1,
                          .ram_native = 0,
                          .ram_interp = 0};
}

// Ends a run that returned normally. shadow_scheduler_bail is left as it is, and the next run
// clears it before it starts.
void leave() {
    g_loader.native_exec = s_saved.native_exec;
    g_loader.suppress_irq = s_saved.suppress_irq;
    g_loader.shadow_running = 0;
    g_loader.shadow_cand = -1;
}

// Bounded JSON text in a caller's buffer: never past size - 1, always terminated.
struct Json {
    char* buf;
    int size, len = 0;
    Json(char* b, int s) : buf(b), size(s) {
        if (buf && size > 0) buf[0] = 0;
    }
    // The format index is 2 because the implicit this pointer counts as argument 1.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!buf || size <= 0 || len >= size - 1) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, so a cut text must be
        // clamped. With size 10, len 6 and a text of 8 characters, 3 are written and len becomes
        // 9, not 14; later calls then return at once.
        if (n > 0) len = len + n < size - 1 ? len + n : size - 1;
    }
    // Checked before a row is begun, so that the loop stops while some space is left for the
    // closing brackets.
    bool room(int margin) const { return len < size - margin; }
};

}  // namespace

// Whatever the verdict, *cpu ends with the interpreter's result, and the native function only ever
// sees a copy. The order is fixed: save the globals, record the interpreted run, replay it to the
// native code, restore, compare. An exit from the middle that does not return here has to be
// tidied by shadow_escape_cleanup.
void run_shadow_diff(CPUState* cpu, int ci, uint32_t pc) {
    OverlayCandidate& c = g_loader.cand[ci];
    const uint32_t ret = cpu->r[31];
    g_loader.shadow_running = 1;
    g_loader.shadow_epoch = psx_exception_setjmp_epoch();
    save_state();
    g_loader.suppress_irq = 1;
    g_loader.native_exec = 0;
    g_loader.shadow_scheduler_bail = 0;
    // The copy and the cycle count must be taken before the dispatch below, which advances both.
    const CPUState start = *cpu;
    const uint64_t start_cycle = psx_get_cycle_count();

    const int icache_rec = psx_icache_shadow_record_begin();
    // If just the second recorder refuses, the first is already open and must be aborted. The
    // guest code still has to run once, so it is interpreted without a recording and the candidate
    // is not judged.
    if (!icache_rec || !ls_shadow_record_begin()) {
        if (icache_rec) psx_icache_shadow_abort();
        dirty_ram_dispatch(cpu, pc, ret);
        ++s_shadow_calls;
        ++s_shadow_skipped_dev;
        leave();
        return;
    }
    dirty_ram_dispatch(cpu, pc, ret);
    Trace t;
    int saw_exception = 0;
    const int recorded = ls_shadow_record_end(&t.trace_ops, &saw_exception);
    ++s_shadow_calls;
    const CPUState interp = *cpu;
    const uint64_t interp_end = psx_get_cycle_count();
    // The guest's work is already done at this point, so the run is simply dropped. diff_passes
    // keeps its value: this is neither a clean pass nor a divergence.
    if (!recorded || saw_exception) {
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        leave();
        return;
    }

    // Each replay starts only if the one before it did. On failure the cycle replay is ended only
    // if it had begun, while the load/store and instruction-cache sides are aborted in every case.
    const int ls_ok = ls_shadow_replay_begin();
    const int ic_ok = ls_ok && psx_icache_shadow_replay_begin();
    const int cyc_ok = ic_ok && psx_cycle_replay_begin(start_cycle);
    const int gte_ok = cyc_ok && gte_begin();
    if (!gte_ok) {
        if (cyc_ok) psx_cycle_replay_end();
        ls_shadow_abort();
        psx_icache_shadow_abort();
        Diff d;
        // A replay that cannot start counts as a divergence, with 0 native cycles and no end
        // states, so the candidate is marked although its function was not called.
        d.kind = 16;
        record(c, ci, d, 0, interp_end - start_cycle, t, nullptr, nullptr);
        leave();
        return;
    }

    CPUState native = start;
    // From here until it is reset to -1, shadow_cand tells shadow_escape_cleanup that the native
    // half is running and which candidate to blame.
    g_loader.shadow_cand = ci;
    // The old flush function is called before the pointer changes, and the candidate's own after
    // c.fn returns. Without the second call, cycles its library still held back would be missing
    // from native_end and could show up as a false kind 15.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    void (*const saved_flush)() = g_overlay_flush_pending_cycles;
    g_overlay_flush_pending_cycles = c.dll < kMaxDlls ? g_loader.dll_flush[c.dll] : nullptr;
    g_exec_phase = 2;
    c.fn(&native);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    // A native function may return with pc set, meaning that execution goes on there. The loop
    // follows it until pc is 0 or the return address is reached. The mask drops the segment bits,
    // so 0x80012340 and 0x00012340 count as the same place.
    for (int steps = 0; native.pc && (native.pc & 0x1FFFFFFF) != (ret & 0x1FFFFFFF) && !g_loader.shadow_scheduler_bail &&
                        !g_psx_call_bail && steps < kContinueSteps;
         ++steps) {
        const uint32_t next = native.pc;
        // Cleared before the dispatch, so that a pc found set afterwards is a new request to
        // continue and not the old one.
        native.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&native, next, ret);
    }
    g_loader.shadow_cand = -1;
    gte_end();
    // The native end time comes from closing the cycle replay, so it has to be taken here, after
    // the last dispatch.
    const uint64_t native_end = psx_cycle_replay_end();
    psx_icache_shadow_replay_end();
    const int replayed =
        ls_shadow_replay_end(&t.replay_ops, &t.kind, &t.pc, &t.addr, &t.expected, &t.actual);
    psx_icache_shadow_abort();
    // These go back to their values from before both runs. native_exec and suppress_irq follow in
    // leave, after the verdict.
    g_debug_current_func_addr = s_saved.func_addr;
    g_loader.irq_callcount = s_saved.irq_callcount;
    g_loader.irq_suppressed = s_saved.irq_suppressed;
    g_psx_call_bail = s_saved.call_bail;
    g_exec_phase = s_saved.exec_phase;

    const uint64_t cyc_native = native_end - start_cycle, cyc_interp = interp_end - start_cycle;
    Diff d;
    // A trace mismatch is reported before any state is compared: once the native code has left the
    // recording, its end state says little, and the trace fields show where the two parted.
    if (!replayed) {
        d.kind = 16;
    } else {
        d = compare(native, interp, cyc_native, cyc_interp);
        // The bail becomes the kind only if nothing else differs. A bail together with a wrong
        // register stays kind 2, yet record still blacklists the candidate, because it tests the
        // flag itself.
        if (!d.kind && g_loader.shadow_scheduler_bail) d.kind = 18;
    }
    if (!d.kind) {
        // Clean passes must come in a row, since record sets the count back to 0. It stops at
        // kDiffCleanPasses and so cannot wrap.
        if (c.diff_passes < kDiffCleanPasses) ++c.diff_passes;
    } else {
        record(c, ci, d, cyc_native, cyc_interp, t, &native, &interp);
    }
    leave();
}

// Does for a run that was abandoned midway what the end of run_shadow_diff would have done. It
// cannot tell how far the run came, so it closes every replay and recorder and restores all the
// saved globals.
void shadow_escape_cleanup() {
    // Must be read before shadow_cand is reset below. An escape during the interpreted half leaves
    // the candidate unmarked, since its native code had not started.
    const bool native = g_loader.shadow_cand >= 0;
    if (native) {
        g_loader.cand[g_loader.shadow_cand].diff_passes = 0;
        g_loader.cand[g_loader.shadow_cand].device_touch = 1;
    }
    gte_end();
    psx_cycle_replay_end();
    ls_shadow_abort();
    psx_icache_shadow_abort();
    ++s_shadow_escapes;
    if (native) {
        ++s_shadow_escapes_native;
        if (s_gte.speculative_end) s_gte.speculative_end();
    }
    restore_state();
    g_loader.shadow_running = 0;
    g_loader.shadow_cand = -1;
    g_loader.shadow_scheduler_bail = 0;
}

// The loader reaches this code through these three pointers, which stay unset until
// overlay_loader_set_diff_mode is first called.
void shadow_install() {
    g_loader.shadow_cleanup = &shadow_escape_cleanup;
    g_loader.shadow_run = &run_shadow_diff;
    g_loader.shadow_reset = &shadow_reset;
}

// Clears the run state, the counters and the table. The marks already placed on candidates, the
// diff mode and the GTE hooks are not touched.
void shadow_reset() {
    g_loader.shadow_running = 0;
    g_loader.shadow_cand = -1;
    g_loader.shadow_scheduler_bail = 0;
    g_loader.shadow_epoch = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
    s_shadow_escapes = s_shadow_escapes_native = 0;
    s_detail_captured = 0;
    s_detail_addr = 0;
    s_sdiv_n = 0;
}

}  // namespace ovl

using namespace ovl;

void overlay_shadow_set_gte_ops(const OverlayShadowGteOps& ops) { s_gte = ops; }

void overlay_loader_set_diff_mode(int on) {
    // Installed when the mode is switched off as well, so the cleanup and reset hooks are in place
    // either way.
    shadow_install();
    g_loader.diff_mode = on ? 1 : 0;
}

// Each pointer may be null. first_addr can be 0 while divergences is not, namely when no
// divergence so far had two end states to capture.
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr) {
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    if (first_addr) *first_addr = s_detail_captured ? s_detail_addr : 0;
}

// Hands out the static table itself, not a copy. Only the returned number of rows is meaningful,
// and shadow_reset lets later runs overwrite them.
int overlay_loader_shadow_records(const OverlayShadowDivergence** rows) {
    if (rows) *rows = s_sdiv;
    return s_sdiv_n;
}

// ---- JSON texts ----

int overlay_loader_dump_shadow_detail(char* buf, int size) {
    Json j(buf, size);
    j.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_addr);
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        // General registers are listed only where the two sides differ; hi and lo are written
        // below in any case.
        if (s_detail_native[r] == s_detail_interp[r]) continue;
        j.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], s_detail_native[r], s_detail_interp[r]);
        first = false;
    }
    j.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          s_detail_native[32], s_detail_interp[32], s_detail_native[33], s_detail_interp[33]);
    return j.len;
}

int overlay_loader_dump_shadow(char* buf, int size) {
    Json j(buf, size);
    j.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          g_loader.diff_mode, static_cast<unsigned long long>(s_shadow_calls), static_cast<unsigned long long>(s_shadow_divs),
          static_cast<unsigned long long>(s_shadow_skipped_dev), static_cast<unsigned long long>(g_loader.diffgate_interp),
          g_loader.shadow_running, g_loader.native_exec, s_shadow_escapes, s_shadow_escapes_native);
    for (int k = 0; k < s_sdiv_n && j.room(200); ++k) {
        const OverlayShadowDivergence& r = s_sdiv[k];
        j.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
              "\"trace_kind\":%u,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
              "\"trace_actual\":\"0x%08X\"}",
              k ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
              r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
              static_cast<unsigned long long>(r.cycle_native), static_cast<unsigned long long>(r.cycle_interp),
              r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
    }
    j.add("]}");
    return j.len;
}

namespace {

void candidate_fields(Json& j, int ci) {
    const OverlayCandidate& c = g_loader.cand[ci];
    // Computed from RAM at the time of the dump, so match tells whether the code the candidate was
    // built from is still there now. A candidate without ranges gets 0.
    const uint32_t live = c.nranges > 0 ? overlay_ranges_crc(c.starts, c.lengths, c.nranges) : 0;
    j.add("\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
          c.addr | 0x80000000u, c.state, c.nranges, c.crc, live, live == c.crc ? 1 : 0, uint32_t(c.val_gen),
          uint32_t(cand_pagegen(ci)), c.dll, c.diff_passes);
}


// All candidates, or (at) only those whose entry is phys, with their index and device_touch.
int dump_candidates(char* buf, int size, bool at, uint32_t phys) {
    Json j(buf, size);
    j.add("[");
    bool first = true;
    // The larger margin allows for the index and device_touch fields that the filtered form adds
    // to each row.
    for (int ci = 0; ci < g_loader.cand_n && j.room(at ? 180 : 160); ++ci) {
        if (at && g_loader.cand[ci].addr != phys) continue;
        j.add(first ? "{" : ",{");
        if (at) j.add("\"index\":%d,", ci);
        candidate_fields(j, ci);
        if (at) j.add(",\"device_touch\":%d", g_loader.cand[ci].device_touch);
        j.add("}");
        first = false;
    }
    j.add("]");
    return j.len;
}

}  // namespace

int overlay_loader_dump_candidates(char* buf, int size) { return dump_candidates(buf, size, false, 0); }

int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, int size) {
    // Candidates hold physical addresses, so a pc from any segment is reduced first: 0x80012340
    // finds the entry 0x00012340.
    return dump_candidates(buf, size, true, pc & 0x1FFFFFFF);
}

int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, int size) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    Json j(buf, size);
    j.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", lazy_region_start(phys));
    bool first = true;
    // Only rows that exist are followed, at most once each: before the first scan the chain heads
    // hold no rows at all.
    int steps = 0;
    for (int r = g_loader.lazy_entry_head[hash16(phys)]; r >= 0 && r < g_loader.lazy_man_n && steps < g_loader.lazy_man_n && j.room(320);
         r = g_loader.lazy_man[r].next_entry, ++steps) {
        const OverlayLazyManifest& m = g_loader.lazy_man[r];
        // The chain is picked by a 16-bit hash, so rows of other addresses can sit in it and are
        // passed over.
        if ((m.rec.entry & 0x1FFFFFFF) != phys) continue;
        const OverlayCacheEntry& e = g_loader.cache_idx[m.cache_row];
        const char* slash = std::strrchr(e.path, '/');
        uint32_t starts[kOverlayMaxRanges], lengths[kOverlayMaxRanges];
        int contains = 0;
        // Limits the count to 0..kOverlayMaxRanges, the size of the two local arrays.
        const int n = m.rec.count < kOverlayMaxRanges ? (m.rec.count > 0 ? m.rec.count : 0) : kOverlayMaxRanges;
        for (int k = 0; k < n; ++k) {
            // Manifest starts are kept as written and may carry segment bits, while
            // overlay_ranges_crc expects physical ones.
            starts[k] = m.rec.start[k] & 0x1FFFFFFF;
            lengths[k] = m.rec.length[k];
            // Subtracting first avoids an overflow in start plus length. For start 0x10000 and
            // length 0x100, 0x100FF gives 0xFF and is inside, 0x10100 gives 0x100 and is not.
            contains |= phys >= starts[k] && phys - starts[k] < lengths[k];
        }
        const uint32_t live = n > 0 ? overlay_ranges_crc(starts, lengths, n) : 0;
        j.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,"
              "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              first ? "" : ",", r, m.cache_row, e.region, slash ? slash + 1 : e.path, e.records, e.indexed,
              path_is_loaded(e.path), m.rec.crc, live, live == m.rec.crc ? 1 : 0, contains || (m.rec.entry & 0x1FFFFFFF) == phys);
        first = false;
    }
    j.add("]}");
    return j.len;
}
