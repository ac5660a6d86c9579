// The debug server's recorders: what the hooks store once the server has started, the per-frame
// recorder, the watch and break checks, and the rings' allocation at start.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_state.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_trace_recorders.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"

namespace {
// Holds -1 until record_display first runs, then 0 or 1. The environment is read that one time, so
// changing PSX_DISPLAY_RING later has no effect.
int s_disp_ring_on = -1;

// Looks at the first character alone: an unset or empty variable counts as on, while "0", "01" and
// "0x1" all count as off.
bool env_on_unless_zero(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0');
}

uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

// One FNV-1a style step that takes a whole 64-bit value instead of a byte. The result depends on
// order, so the same stores made in a different sequence give a different hash.
inline uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// Adds an access to the single-frame recording. Kinds are 0 for a RAM store, 1 for a scratch
// store, 2 for a device write and 3 for a device read; rec_ram_read_watch writes kind 4 itself.
// The sign of the chosen frame is tested before the cast, because a negative number would become a
// huge unsigned one.
void rec_access(uint8_t kind, uint32_t addr, uint32_t val) {
    if (g_dbg_rec_frame < 0 || uint64_t(g_dbg_rec_frame) != s_frame_count || !g_dbg_rec_buf) return;
    // The buffer does not wrap: the first kRecBufMax accesses of the frame are kept and the rest
    // are just counted.
    if (g_dbg_rec_count >= kRecBufMax) {
        ++g_dbg_rec_overflow;
        return;
    }
    const CPUState* c = debug_cpu_ptr;
    g_dbg_rec_buf[g_dbg_rec_count++] = {kind, addr, val, g_debug_last_store_pc, c ? c->r[31] : 0, psx_get_cycle_count()};
}

// Ranges are half open: {0x7514, 0x7518} matches 0x7514 to 0x7517. The list is searched in order,
// which is why rec_write_check filters by page before it calls this.
bool in_ranges(const WtraceRange* r, int n, uint32_t a) {
    for (int i = 0; i < n; ++i)
        if (a >= r[i].lo && a < r[i].hi) return true;
    return false;
}

uint32_t stack_word(const CPUState* c, uint32_t off) {
    if (!c) return 0;
    // The mask drops the segment bits, aligns to a word and wraps at 2 MiB, so a + 3 cannot pass
    // the end of RAM. With sp 0x801FFFF0 and off 0x20 the sum 0x80200010 becomes offset 0x10.
    const uint32_t a = (c->r[29] + off) & 0x1FFFFC;
    return uint32_t(g_psx_ram[a]) | uint32_t(g_psx_ram[a + 1]) << 8 | uint32_t(g_psx_ram[a + 2]) << 16 |
           uint32_t(g_psx_ram[a + 3]) << 24;
}

// Without a CPU state the registers come from kZero, so the entry is still written with its
// address, values and frame. The last field is 1 while g_dma_exec_depth is above zero and -1
// otherwise.
void fill_wtrace(WtraceEntry& e, uint64_t seq, uint32_t addr, uint32_t old, uint32_t nv, int width) {
    const CPUState* c = debug_cpu_ptr;
    static const uint32_t kZero[32] = {};
    const uint32_t* r = c ? c->r : kZero;
    e = {seq,   addr,  old,   nv,    r[31], g_debug_current_func_addr, g_debug_last_store_pc, c ? c->pc : 0,
         r[29], r[2],  r[3],  r[4],  r[5],  r[6],                      r[7],                  r[8],
         r[9],  r[16], r[17], r[18], r[19], r[20],                     r[21],                 frame32(),
         uint8_t(width), int8_t(g_dma_exec_depth > 0 ? 1 : -1)};
}

// --- Recorders ------------------------------------------------------------------------------
void rec_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, int width) {
    // Expects an address without segment bits: 0x80010000 would be taken for scratch here and
    // would miss the page table below.
    const bool scratch = addr >= 0x1F800000;
    if (scratch) {
        g_dbg.sp_hash = mix(g_dbg.sp_hash, uint64_t(addr) << 32 | new_value);
        ++g_dbg.sp_count;
    } else {
        // Values and store addresses go into one hash and the storing pc into another, so two runs
        // that write the same data from different code differ in pc_hash but agree in wr_hash.
        g_dbg.wr_hash = mix(g_dbg.wr_hash, uint64_t(addr) << 32 | new_value);
        g_dbg.pc_hash = mix(g_dbg.pc_hash, g_debug_last_store_pc);
        ++g_dbg.write_count;
    }
    const CPUState* c = debug_cpu_ptr;
    if (g_dbg.all.slots) {
        // Every store goes here: streamed past the cache, which a 128 MiB ring would only flush.
        const uint64_t n = g_dbg.all.seq;
        WtraceAllEntry& e = g_dbg.all.push();
#if defined(__x86_64__)
        // The entry is written as four raw 64-bit words, so this must match the field order of
        // WtraceAllEntry, as the plain assignment in the other branch does. The low half of a word
        // lands first in memory: address 0x1000 with value 5 is stored as 0x0000000500001000. A
        // change to the struct has to be repeated here.
        long long* w = reinterpret_cast<long long*>(&e);
        _mm_stream_si64(w, static_cast<long long>(n));
        _mm_stream_si64(w + 1, static_cast<long long>(uint64_t(new_value) << 32 | addr));
        _mm_stream_si64(w + 2, static_cast<long long>(uint64_t(c ? c->r[31] : 0) << 32 | g_debug_last_store_pc));
        _mm_stream_si64(w + 3, static_cast<long long>(uint64_t(uint8_t(width)) << 32 | frame32()));
#else
        e = {n, addr, new_value, g_debug_last_store_pc, c ? c->r[31] : 0, frame32(), uint8_t(width)};
#endif
    }
    if (g_dbg_rec_frame >= 0) rec_access(scratch ? 1 : 0, addr, new_value);
    // One bit per 4 KiB page rejects most addresses outside the ranges without a search. For
    // 0x79EB0 the page is 0x79, or 121: word 1, bit 57. A set bit says just that some range
    // touches the page, so in_ranges still decides. Addresses from 0x200000 up share the single
    // flag wrange_high.
    if (addr < 0x200000 ? !(g_dbg.wrange_pages[addr >> 18] >> ((addr >> 12) & 63) & 1) : !g_dbg.wrange_high) return;
    if (!in_ranges(g_dbg.wranges, g_dbg.wrange_count, addr)) return;
    if (g_dbg.wtrace.slots) {
        const uint64_t n = g_dbg.wtrace.seq;
        fill_wtrace(g_dbg.wtrace.push(), n, addr, old_value, new_value, width);
    }
    // Unlike the rings, this buffer stops when full: it keeps the first 262144 matching stores,
    // while boot_total goes on counting and numbers them.
    if (g_dbg.boot) {
        const uint64_t n = g_dbg.boot_total++;
        if (g_dbg.boot_count < 262144) fill_wtrace(g_dbg.boot[g_dbg.boot_count++], n, addr, old_value, new_value, width);
    }
    // Stores that write back the value already there are left out, so this ring reaches further
    // into the past than wtrace for memory that is rewritten often.
    if (g_dbg.trans.slots && old_value != new_value) {
        const uint64_t n = g_dbg.trans.seq;
        const uint32_t* r = c ? c->r : nullptr;
        g_dbg.trans.push() = {n,
                              addr,
                              old_value,
                              new_value,
                              g_debug_last_store_pc,
                              g_debug_current_func_addr,
                              r ? r[31] : 0,
                              r ? r[29] : 0,
                              r ? r[16] : 0,
                              r ? r[17] : 0,
                              r ? r[18] : 0,
                              r ? r[19] : 0,
                              stack_word(c, 0x20),
                              stack_word(c, 0x40),
                              frame32(),
                              uint8_t(width)};
    }
}

namespace {
// Shared by the device write and read rings. The CPU fields are zero without a CPU state, while
// i_stat and i_mask are globals and are filled in either way.
void mmio_entry(MmioTraceEntry& e, uint64_t n, uint32_t addr, uint32_t val, int width) {
    const CPUState* c = debug_cpu_ptr;
    e = {n,
         addr,
         val,
         g_debug_current_func_addr,
         g_debug_last_store_pc,
         c ? c->pc : 0,
         c ? c->r[31] : 0,
         c ? c->r[29] : 0,
         c ? c->r[4] : 0,
         c ? c->r[5] : 0,
         c ? c->r[6] : 0,
         c ? c->r[7] : 0,
         c ? c->cop0[COP0_SR] : 0,
         c ? c->cop0[COP0_EPC] : 0,
         i_stat,
         i_mask,
         frame32(),
         uint8_t(width)};
}
}  // namespace

void rec_mmio_write(uint32_t phys, uint32_t value, int width) {
    // The hash and the count change on each call, even if the ring could not be allocated, because
    // rec_frame copies them into the frame's fingerprint.
    g_dbg.mmio_hash = mix(g_dbg.mmio_hash, uint64_t(phys) << 32 | value);
    ++g_dbg.mmio_count;
    if (g_dbg_rec_frame >= 0) rec_access(2, phys, value);
    if (g_dbg.mmio.slots) {
        const uint64_t n = g_dbg.mmio.seq;
        mmio_entry(g_dbg.mmio.push(), n, phys, value, width);
    }
}

void rec_mmio_read(uint32_t phys, uint32_t value, int width) {
    // The single-frame recording gets reads from any device address, while the ring below takes
    // those inside rranges. Reads enter no hash, so they do not affect the fingerprint.
    if (g_dbg_rec_frame >= 0) rec_access(3, phys, value);
    if (g_dbg.mmior.slots && in_ranges(g_dbg.rranges, g_dbg.rrange_count, phys)) {
        const uint64_t n = g_dbg.mmior.seq;
        mmio_entry(g_dbg.mmior.push(), n, phys, value, width);
    }
}

// Takes a RAM offset and records it if it lies in the half-open watch window and the current frame
// is the one being recorded. A window on its own therefore records nothing until g_dbg_rec_frame
// names a frame.
void rec_ram_read_watch(uint32_t off, uint32_t value) {
    if (off < g_dbg_rwatch_lo || off >= g_dbg_rwatch_hi) return;
    if (g_dbg_rec_frame < 0 || uint64_t(g_dbg_rec_frame) != s_frame_count || !g_dbg_rec_buf) return;
    if (g_dbg_rec_count >= kRecBufMax) {
        ++g_dbg_rec_overflow;
        return;
    }
    // The pc and ra fields stay zero: g_debug_last_store_pc belongs to the latest store, not to
    // this read.
    g_dbg_rec_buf[g_dbg_rec_count++] = {4, off, value, 0, 0, psx_get_cycle_count()};
}


// Remembers s0 to s3 per thread, keyed by tcb, so that rec_sreg can put the previous values beside
// the new ones. Slots are filled from the front and s_sreg_last_used counts them.
struct SregLast {
    uint32_t tcb, s[4];
};
SregLast s_sreg_last[64];
uint32_t s_sreg_last_used;

// The s0-s3 a thread had at its previous event; stores the new ones.
void sreg_swap_last(uint32_t tcb, const uint32_t now[4], uint32_t prev[4]) {
    SregLast* slot = nullptr;
    for (uint32_t i = 0; i < s_sreg_last_used && !slot; ++i)
        if (s_sreg_last[i].tcb == tcb) slot = &s_sreg_last[i];
    if (!slot) {
        // Once all 64 slots are taken, a new tcb replaces the one at tcb % 64, for example slot 48
        // for 0xE1F0. The slot starts from zeros, so a thread's first event shows zeros as its
        // previous values.
        slot = &s_sreg_last[s_sreg_last_used < 64 ? s_sreg_last_used++ : tcb % 64];
        *slot = {tcb, {}};
    }
    // The old values must be copied out before the slot is overwritten, otherwise prev would equal
    // now.
    std::memcpy(prev, slot->s, sizeof slot->s);
    std::memcpy(slot->s, now, sizeof slot->s);
}

// Called from rec_thread_event for kinds 1 and 2, with the kind as reason. It returns before
// sreg_swap_last when there is no ring, so the remembered values move on just when an entry is
// written.
void rec_sreg(uint8_t reason, const CPUState* c, uint32_t tcb) {
    if (!g_dbg.sreg.slots || !c) return;
    const uint64_t n = g_dbg.sreg.seq;
    SregTraceEntry& e = g_dbg.sreg.push();
    const uint32_t* r = c->r;
    uint32_t prev[4];
    sreg_swap_last(tcb, &r[16], prev);
    e = {n,         tcb,      g_debug_current_func_addr, r[31], r[29], r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23],
         prev[0],   prev[1],  prev[2],  prev[3],         r[4],  r[5],  r[6],  r[7],  stack_word(c, 0x10), stack_word(c, 0x14),
         stack_word(c, 0x18), stack_word(c, 0x1C), stack_word(c, 0x20), stack_word(c, 0x28), stack_word(c, 0x40),
         0,         0,        0,        0,               frame32(), reason};
}

// Records the call together with bytes from whatever a0 points to, treating it as an object. If a0
// is not a RAM pointer, those fields are zero and obj still holds the raw value.
void rec_call_entry(const CPUState* c, uint32_t func) {
    if (!g_dbg.focus.slots || !c) return;
    const uint64_t n = g_dbg.focus.seq;
    CallFocusEntry& e = g_dbg.focus.push();
    const uint32_t* r = c->r;
    const uint32_t obj = r[4];
    // Only a pointer into RAM is read: anything else could reach a device register.
    const bool in_ram = (obj & 0x1FFFFFFF) < 0x200000 - 0x100;
    // The 0x100 bytes kept free at the end of RAM cover the highest offset read below, 0xEA, so a
    // new field at 0x100 or beyond would need a larger margin.
    const uint8_t* o = in_ram ? g_psx_ram + (obj & 0x1FFFFF) : nullptr;
    auto b = [&](uint32_t off) -> uint8_t { return o ? o[off] : 0; };
    // Built byte by byte because a0 may hold an unaligned address.
    auto w = [&](uint32_t off) -> uint32_t {
        return o ? uint32_t(o[off]) | uint32_t(o[off + 1]) << 8 | uint32_t(o[off + 2]) << 16 | uint32_t(o[off + 3]) << 24 : 0;
    };
    e = {n,      func,     r[31],    c->pc,    frame32(), r[29],   r[2],     r[3],     r[4],     r[5],     r[6],     r[7],
         r[8],   r[9],     r[16],    r[17],    r[18],     r[19],   stack_word(c, 0x10), stack_word(c, 0x14), stack_word(c, 0x18),
         stack_word(c, 0x20), stack_word(c, 0x40), obj, w(0x10), w(0x14), w(0x18), w(0x30), b(0x30), b(0x31), b(0x34), b(0x35),
         b(0x36), b(0x37), b(0x38), w(0x3C), w(0x40), b(0x44), b(0x45), b(0x46), b(0x49), b(0x4A), b(0x50), b(0xE0), b(0xE3),
         b(0xE4), b(0xE5), b(0xE6), b(0xE8), b(0xE9), b(0xEA)};
}

void rec_thread_event(uint32_t kind, const CPUState* c, uint32_t a, uint32_t b, uint32_t cc) {
    // The running number also picks the slot: the newest entry is at (thread_seq - 1) %
    // kTraceRingSize and the oldest is overwritten first.
    const uint64_t n = g_dbg.thread_seq++;
    ThreadTraceEntry& e = g_dbg.thread[n % kTraceRingSize];
    // Slots are reused, so without this a call with no CPU state would show registers from an
    // older event.
    std::memset(&e, 0, sizeof e);
    e.seq = n;
    e.kind = kind;
    e.current_tcb = a;
    e.target_tcb = b;
    e.target_pc = cc;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    if (c) {
        e.ra = c->r[31];
        e.sp = c->r[29];
        e.a0 = c->r[4];
        e.a1 = c->r[5];
        e.a2 = c->r[6];
        e.a3 = c->r[7];
        e.s0 = c->r[16];
        e.s1 = c->r[17];
        e.s2 = c->r[18];
        e.s3 = c->r[19];
        e.sr = c->cop0[COP0_SR];
        e.epc = c->cop0[COP0_EPC];
    }
    e.istat = i_stat;
    e.imask = i_mask;
    e.frame = frame32();
    e.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
    // A save holds the registers of the thread that leaves, a restore those of the one that comes.
    if (kind == 1 || kind == 2) rec_sreg(uint8_t(kind), c, kind == 1 ? a : b);
}

// Takes the registers from debug_cpu_ptr, not from an argument. The target is stored beside the
// CPU's own pc because the two can differ at this point.
void rec_restore_event(uint32_t kind, uint32_t target_pc, uint32_t jmp) {
    const uint64_t n = g_dbg.restore_seq++;
    RestoreTraceEntry& e = g_dbg.restore[n % kTraceRingSize];
    std::memset(&e, 0, sizeof e);
    e.seq = n;
    e.kind = kind;
    e.jmp = jmp;
    e.target = target_pc;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.byte_seq = sio_get_seq();
    if (const CPUState* c = debug_cpu_ptr) {
        e.cpu_pc = c->pc;
        e.ra = c->r[31];
        e.sp = c->r[29];
        e.v0 = c->r[2];
        e.v1 = c->r[3];
        e.a0 = c->r[4];
        e.a1 = c->r[5];
        e.a2 = c->r[6];
        e.a3 = c->r[7];
        e.s0 = c->r[16];
        e.s1 = c->r[17];
        e.sr = c->cop0[COP0_SR];
        e.epc = c->cop0[COP0_EPC];
    }
    e.istat = i_stat;
    e.imask = i_mask;
    e.frame = frame32();
    e.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
}

// --- Per-frame recorder ---------------------------------------------------------------------------
void record_display(const GpuDisplayInfo& d) {
    if (s_disp_ring_on < 0) s_disp_ring_on = env_on_unless_zero("PSX_DISPLAY_RING") ? 1 : 0;
    if (s_disp_ring_on) debug_server_disp_ring_record(d);
}

void rec_check_watchpoints();

// Runs once per frame. Watchpoints and the idle check come first, so they run in quiet frames and
// without a history buffer too. A quiet frame gets no history record, display slot or fingerprint,
// and history_count then stops short of it.
void rec_frame() {
    rec_check_watchpoints();
    debug_server_word_logs_idle_check();
    if (debug_server_fmv_quiet()) {
        g_dbg.history_count = s_frame_count;
        return;
    }
    // This leaves before the display ring and the fingerprint as well, so both depend on the
    // history buffer having been allocated.
    if (!g_dbg.history || !debug_cpu_ptr) return;
    const CPUState* c = debug_cpu_ptr;
    FrameRecord& r = g_dbg.history[s_frame_count % kFrameHistorySize];
    r.frame = frame32();
    // History slots are reused after kFrameHistorySize frames, so fields with no data yet are
    // reset as well.
    r.verify = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, c->r, sizeof r.gpr);
    r.hi = c->hi;
    r.lo = c->lo;
    r.sr = c->cop0[COP0_SR];
    r.cause = c->cop0[COP0_CAUSE];
    r.epc = c->cop0[COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    // Read once and used for both the history record and the display ring, so the two describe the
    // same state.
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = uint16_t(d.display_x);
    r.disp_y = uint16_t(d.display_y);
    r.disp_w = uint16_t(d.width);
    r.disp_h = uint16_t(d.height);
    r.disp_off = uint8_t(d.disabled ? 1 : 0);
    r.pad = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    r.total_dispatches = s_frame_count;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int w = 0; w < 4; ++w) {
        // An inactive snapshot gets zeros instead of the bytes an older frame left in the slot.
        // Address 0 counts as unset.
        r.snap_addr[w] = g_dbg_snap[w].addr;
        if (g_dbg_snap[w].active && g_dbg_snap[w].addr)
            for (uint32_t k = 0; k < 128; ++k) r.snap[w][k] = uint8_t(psx_read_byte(g_dbg_snap[w].addr + k));
        else
            std::memset(r.snap[w], 0, 128);
    }
    record_display(d);
    // The frontend's tick owns the counter; the history counts the frames it has seen.
    g_dbg.history_count = s_frame_count + 1;
    // The entry carries the number of frames finished, one more than the history record: frame 99
    // is stored there as 99 and here as 100. The hashes and counts are not reset here, so each
    // entry covers everything up to it, quiet frames included.
    g_dbg.fp[g_dbg.fp_head] = {uint32_t(s_frame_count + 1), g_dbg.wr_hash,   g_dbg.pc_hash,
                               g_dbg.write_count,           g_dbg.mmio_hash, g_dbg.mmio_count,
                               g_dbg.sp_hash,               g_dbg.sp_count,  psx_get_cycle_count()};
    ++g_dbg.fp_total;
    g_dbg.fp_head = (g_dbg.fp_head + 1) % kFpRingSize;
}

// --- Watchpoints, break, cycle watch --------------------------------------------------------------
void rec_check_watchpoints() {
    // Leaves w.last untouched, so a change made while no client is connected is reported at the
    // first check afterwards, if the byte still differs.
    if (debug_server_fmv_quiet() || !debug_server_is_connected()) return;
    for (Watchpoint& w : g_dbg_watch) {
        if (!w.active) continue;
        // Compares the byte at check time with the last one reported: a byte that goes from 7 to 9
        // and back to 7 between two checks raises no event.
        const uint32_t now = psx_read_byte(w.addr) & 0xFF;
        if (now == w.last) continue;
        char text[128];
        // The longest text, with a 20-digit frame number, has 97 characters, so it fits and n is
        // its true length. Adding fields means checking this again, since snprintf returns the
        // untruncated length.
        const int n = std::snprintf(text, sizeof text,
                                    "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
                                    w.addr, w.last & 0xFF, now, (unsigned long long)s_frame_count);
        debug_server_post_event(text, size_t(n));
        w.last = now;
    }
}

// Serves three users on each transfer of control: the pc probe, the cycle watch and the one-shot
// break. It returns 1 just when the break hits.
int rec_dirty_break(uint32_t target, const CPUState* cpu) {
    pc_probe_observe(target, cpu);
    CycWatch& cw = g_dbg_cyc;
    if (cw.armed) {
        // The cycle watch compares addresses without segment bits, so 0x80012340 and 0x00012340
        // match alike. The break further down compares the target as given, so its bounds must use
        // the same segment.
        const uint32_t p = target & 0x1FFFFFFF;
        const uint64_t cyc = psx_get_cycle_count();
        // The same target at the same cycle count is taken as one transfer reported twice and
        // counted once.
        if (!(p == cw.last_phys && cyc == cw.last_cycle)) {
            cw.last_phys = p;
            cw.last_cycle = cyc;
            bool recorded = false;
            // With an end address the ring holds durations: anchor at cycle 1000 and end at 1250
            // give 250. Passing the anchor again inside the region does not restart the timing.
            // Without an end address it holds the cycle count at each pass of the anchor.
            if (cw.end_phys) {
                if (!cw.in_region && p == cw.anchor_phys) {
                    cw.in_region = 1;
                    cw.region_start = cyc;
                } else if (cw.in_region && p == cw.end_phys) {
                    // The ring keeps the first 1024 results; hits goes on counting so that
                    // max_hits can be larger.
                    if (cw.hits < 1024) cw.ring[cw.hits] = {cw.hits, p, cyc - cw.region_start};
                    ++cw.hits;
                    cw.in_region = 0;
                    recorded = true;
                }
            } else if (p == cw.anchor_phys) {
                if (cw.hits < cw.max_hits) {
                    if (cw.hits < 1024) cw.ring[cw.hits] = {cw.hits, p, cyc};
                    ++cw.hits;
                    recorded = true;
                } else {
                    // Reached when no hit is allowed at all, as with max_hits 0: the watch ends
                    // with nothing recorded.
                    cw.armed = 0;
                }
            }
            if (recorded && cw.hits >= cw.max_hits) cw.armed = 0;
        }
    }
    DirtyBreak& b = g_dbg_break;
    // Clears the shared flag once none of the three users is waiting. A break that fires below is
    // still active here, so in that case the flag is cleared at the next transfer.
    if (!cw.armed && !b.active && !g_pc_probe.armed) g_transfer_watch_armed = 0;
    if (!b.active || target < b.lo || target >= b.hi) return 0;
    ++b.hits;
    // The break fires once and switches itself off. The registers are copied now because the CPU
    // state will have moved on by the time a client asks for them.
    b.active = 0;
    b.target = target;
    b.ra = cpu ? cpu->r[31] : 0;
    b.a0 = cpu ? cpu->r[4] : 0;
    b.a1 = cpu ? cpu->r[5] : 0;
    b.a2 = cpu ? cpu->r[6] : 0;
    b.a3 = cpu ? cpu->r[7] : 0;
    b.sp = cpu ? cpu->r[29] : 0;
    b.frame = frame32();
    return 1;
}

}  // namespace

// --- Ring storage ---------------------------------------------------------------------------------
template <typename T, uint32_t N>
bool HeapRing<T, N>::alloc() {
    // A second call keeps the storage and its old contents but restarts the numbering, so entries
    // are valid only as far as seq says.
    if (!slots) slots = static_cast<T*>(std::calloc(N, sizeof(T)));
    seq = 0;
    head = 0;
    return slots != nullptr;
}
template <typename T, uint32_t N>
void HeapRing<T, N>::clear() {
    // Writes to the whole ring, which for the 4194304-entry one means touching all 128 MiB.
    if (slots) std::memset(static_cast<void*>(slots), 0, sizeof(T) * N);
    seq = 0;
    head = 0;
}
// The member definitions are in this file, so each ring type used elsewhere needs its
// instantiation here or it will not link.
template struct HeapRing<WtraceEntry, 262144>;
template struct HeapRing<WtraceAllEntry, 4194304>;
template struct HeapRing<WtraceTransEntry, 1048576>;
template struct HeapRing<MmioTraceEntry, 262144>;
template struct HeapRing<CallFocusEntry, 1048576>;
template struct HeapRing<SregTraceEntry, 262144>;

void debug_server_sreg_clear() {
    // The remembered s0 to s3 go together with the ring; otherwise the first new entry of a thread
    // would refer to an event that is no longer listed.
    g_dbg.sreg.clear();
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_last_used = 0;
}

// Can be called again: buffers that exist are kept and their counters restart. A failed allocation
// leaves a null pointer, which the recorders test for, so that one log stays empty while the
// others work.
void debug_server_rings_alloc() {
    if (!g_dbg.history) g_dbg.history = static_cast<FrameRecord*>(std::calloc(kFrameHistorySize, sizeof(FrameRecord)));
    g_dbg.history_count = 0;
    g_dbg.wtrace.alloc();
    if (!g_dbg.boot) g_dbg.boot = static_cast<WtraceEntry*>(std::calloc(262144, sizeof(WtraceEntry)));
    g_dbg.boot_count = 0;
    g_dbg.boot_total = 0;
    g_dbg.all.alloc();
    g_dbg.trans.alloc();
    g_dbg.mmio.alloc();
    g_dbg.mmior.alloc();
    g_dbg.focus.alloc();
    if (g_dbg.sreg.alloc()) debug_server_sreg_clear();
    if (!g_dbg_rec_buf) g_dbg_rec_buf = static_cast<AccessRecord*>(std::calloc(kRecBufMax, sizeof(AccessRecord)));
    g_dbg_recording = true;
}

// Rebuilds the page filter from wranges. It must follow any change to the ranges or their count,
// because rec_write_check drops stores by this table before it looks at the ranges.
void debug_server_wranges_changed() {
    std::memset(g_dbg.wrange_pages, 0, sizeof g_dbg.wrange_pages);
    g_dbg.wrange_high = false;
    for (int i = 0; i < g_dbg.wrange_count; ++i) {
        const WtraceRange& r = g_dbg.wranges[i];
        if (r.hi > 0x200000) g_dbg.wrange_high = true;
        // Marks each page the range touches: {0x1FF0, 0x2010} sets pages 1 and 2. The limit of 512
        // pages is the 2 MiB of RAM; anything above is covered by wrange_high.
        for (uint32_t p = r.lo >> 12; p < 512 && (p << 12) < r.hi; ++p) g_dbg.wrange_pages[p >> 6] |= uint64_t{1} << (p & 63);
    }
}

void debug_server_install_default_ranges() {
    static const WtraceRange kWrite[22] = {
        {0x00079EB0, 0x00079EC0}, {0x00079DF0, 0x00079E04}, {0x0000E044, 0x0000E054}, {0x00066940, 0x00066954},
        {0x001B6810, 0x001B6830}, {0x00007514, 0x00007518}, {0x00007528, 0x00007530}, {0x0000755A, 0x0000755C},
        {0x00007520, 0x00007524}, {0x000074A4, 0x000074A8}, {0x000075C0, 0x000075C8}, {0x000074B8, 0x000074C0},
        {0x000072F0, 0x000072F4}, {0x0000B9D0, 0x0000B9F0}, {0x00066BC0, 0x00066BD0}, {0x00097420, 0x00097430},
        {0x000B4E2C, 0x000B4E40}, {0x000B4E50, 0x000B4E68}, {0x000B4ECC, 0x000B4ED4}, {0x000E3880, 0x000E3888},
        {0x0013AF50, 0x0013AF60}, {0x00007260, 0x00007270}};
    std::memcpy(g_dbg.wranges, kWrite, sizeof kWrite);
    // Must equal the number of entries in kWrite, since the filter and in_ranges go by this count.
    g_dbg.wrange_count = 22;
    debug_server_wranges_changed();
    g_dbg.rranges[0] = {0x1F801800, 0x1F801804};
    g_dbg.rranges[1] = {0x1F801070, 0x1F801078};
    g_dbg.rrange_count = 2;
    g_dbg.boot_range_count = 1;
    g_dbg.trans_range_count = 1;
    std::memset(g_dbg_watch, 0, sizeof g_dbg_watch);
    std::memset(g_dbg_snap, 0, sizeof g_dbg_snap);
}

void debug_server_env_setup() {
    pc_probe_env_setup();
    if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v) {
        // Base 0 accepts decimal, 0x and leading-zero octal. Text without a number gives 0, which
        // selects frame 0.
        g_dbg_rec_frame = std::strtoll(v, nullptr, 0);
        g_dbg_rec_count = g_dbg_rec_overflow = 0;
    }
    if (const char* v = std::getenv("PSX_READ_WATCH"); v && *v) {
        // Works on a copy because the comma is overwritten to split the text, and the
        // environment's own string must not be changed. "0x1000,0x1010" watches 16 bytes of RAM
        // offsets; a pair with lo not below hi is ignored.
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        if (char* comma = std::strchr(text, ',')) {
            *comma = 0;
            const uint32_t lo = uint32_t(std::strtoul(text, nullptr, 0));
            const uint32_t hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
            if (lo < hi) {
                g_dbg_rwatch_lo = lo;
                g_dbg_rwatch_hi = hi;
                g_ram_read_watch_active = 1;
            }
        }
    }
}

namespace {
// One unsigned number with base prefixes that fits 32 bits, starting at p; false when none.
bool parse_u32(const char*& p, uint32_t* out) {
    // Requires a digit first because strtoull would also skip blanks and accept a sign, turning
    // "-1" into a huge number.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    // The caller's pointer moves just on success.
    p = end;
    return true;
}

void skip_blanks(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}
}  // namespace

// Accepts two numbers split by a colon, semicolon, comma or dash, with blanks around it, such as
// "0x80010000 - 0x80020000". The first must be below the second. Text after the second number is
// not looked at, and lo and hi are written only on success.
bool debug_server_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi) {
    const char* p = text;
    uint32_t a, b;
    if (!p || !parse_u32(p, &a)) return false;
    skip_blanks(p);
    if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return false;
    ++p;
    skip_blanks(p);
    if (!parse_u32(p, &b) || a >= b) return false;
    *lo = a;
    *hi = b;
    return true;
}

void debug_server_fn_env_setup() {
    // The function-call trace may arm itself before the function rings exist.
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    uint32_t lo, hi;
    // A missing or malformed filter leaves the function trace as it was; only a valid range sets
    // the bounds and then switches it on.
    if (const char* v = std::getenv("PSX_FN_FILTER"); v && *v && debug_server_parse_fn_filter(v, &lo, &hi)) {
        g_fn_trace.filter_lo = lo;
        g_fn_trace.filter_hi = hi;
        fn_trace_set_active(1);
    }
}

void debug_server_check_watchpoints() {
    // Does nothing until debug_server_hooks_attach has set record_frame.
    if (g_dbg_hooks.record_frame) rec_check_watchpoints();
}

void debug_server_hooks_attach() {
    // The recorders with heap rings test for their storage on each call, so they can be attached
    // even if an allocation failed.
    g_dbg_hooks.record_frame = rec_frame;
    g_dbg_recording = true;
    // Every store reaches the write recorder from now on, the ones compiled code and the
    // interpreter land directly included: each frame's fingerprint counts all of them, whenever a
    // client first asks for something (a moment the host's pace decides).
    g_psx_ram_store_hooks |= kRamStoreHookWriteTrace;
    // The bus and the dispatcher reach the recorders only from now on.
    g_core_trace.dispatch = debug_server_trace_dispatch;
    g_core_trace.mmio_read = rec_mmio_read;
    g_core_trace.mmio_write = rec_mmio_write;
    g_core_trace.write_check = rec_write_check;
    g_core_trace.ram_read_watch = rec_ram_read_watch;
    g_core_trace.thread_event = rec_thread_event;
    g_core_trace.restore_event = rec_restore_event;
    g_core_trace.transfer_watch = rec_dirty_break;
    g_core_trace.call_entry = rec_call_entry;
    debug_trace_recorders_attach();
    dirty_ram_logs_arm(kDirtyLogBlock);  // the interpreter's entries, for the block log and the dumps
}
