// Shard dispatch: whether native shard code may run a RAM PC now. A candidate runs only after its
// ranges were proven to hold the bytes it was compiled from (page generations unchanged since the
// last proof, else a CRC-32 over the ranges); a candidate whose code is overwritten while it runs
// is retired for good. PCs no shard knows are remembered in the miss cache until code, a code
// write or a load changes. Also here: the host callback table, the interrupt policy around native
// calls, the interpreter's call path, the switches and the status getters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shadow.h"


namespace ovl {

// Raised while a native function runs to say that it could not enter at the requested PC. run()
// clears it after the call and reports the dispatch as not handled, so the interpreter takes the
// PC.
int g_native_bad_entry;

uint32_t loader_reloads();

namespace {

// A remembered miss counts only while all three generations equal the current ones, so advancing
// one counter outdates every row without touching the table.
struct OverlayLazyMissEntry {
    uint32_t pc, code_gen, watched_gen, loader_gen;
};
// A row is a hint for overlay_find_by_range: the candidate it names is still validated on every
// hit.
struct OverlayRangeCacheEntry {
    uint32_t pc, gen;
    int32_t cand;
};
// A seq of 0 marks a row never written. returned stays 0 until the native call comes back, so a
// call that hangs or crashes can be told from a finished one.
struct OverlayNativeRingEntry {
    uint32_t addr, crc, frame, pad;
    uint64_t seq;
    int32_t returned;
};
// The table has one row per hash value; an entry that collides with another takes over the row and
// starts again at 1.
struct HotRow {
    uint32_t entry;
    uint64_t count;
};

OverlayLazyMissEntry s_lazy_miss_cache[kMissRows];
OverlayRangeCacheEntry s_range_pc_cache[kRangeCacheRows];
uint32_t s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1;
uint32_t s_native_block[kBlockMax];
int s_native_block_n;
uint64_t s_native_block_hits;
OverlayNativeRingEntry s_nring[kRingRows];
uint32_t s_nring_pos;
uint64_t s_nring_seq;
HotRow s_native_hot[256];

// The initial PC cannot match a dispatch, because lookups use addresses masked to 29 bits.
uint32_t s_cps_probe_pc = 0xFFFFFFFFu, s_cps_probe_count, s_cps_probe_found;
int s_cps_probe_ci = -2, s_cps_probe_nrange = -1, s_cps_probe_matched = -1, s_cps_probe_outcome = -1,
    s_cps_probe_ncand_inrange;
bool s_cps_probe_armed;
int s_probe_last_match = -1;  // how the last validation passed: 1 generations, 0/1 rehash

// -1 means that the environment has not been read yet.
int s_unit_defer = -1;

uint32_t s_last_write_addr, s_last_write_pc, s_last_write_size;
uint32_t s_loads;  // shards loaded (loader generation advances)

void miss_cache_clear() {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
}
// Zero is skipped because cleared miss rows carry generation 0 and would otherwise match. The
// cache is emptied on the wrap from 0xFFFFFFFF, since old rows could bear numbers that are about
// to be used again.
void bump(uint32_t& gen) {
    if (++gen == 0) {
        miss_cache_clear();
        gen = 1;
    }
}

int32_t pagegen_of(const OverlayCandidate& c) {
    int32_t sum = 0;
    for (int k = 0; k < c.nranges; ++k) sum += overlay_watch_pagegen_sum(c.starts[k], c.lengths[k]);
    return sum;
}

// The lower bound is tested before the subtraction, so the unsigned difference cannot wrap. The
// end is exclusive: a range at 0x10000 of length 0x100 holds 0x100FF but not 0x10100.
bool cand_contains(const OverlayCandidate& c, uint32_t phys) {
    for (int k = 0; k < c.nranges; ++k)
        if (phys >= c.starts[k] && phys - c.starts[k] < c.lengths[k]) return true;
    return false;
}

bool blocked(uint32_t phys) {
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == phys) return true;
    return false;
}

// Tells whether a manifest row names this PC as its entry, even if no candidate for it is loaded.
// The address is compared again because different PCs can share a hash chain.
bool lazy_exact_row(uint32_t phys) {
    for (int r = g_loader.lazy_entry_head[hash16(phys)]; r >= 0; r = g_loader.lazy_man[r].next_entry)
        if ((g_loader.lazy_man[r].rec.entry & 0x1FFFFFFF) == phys) return true;
    return false;
}

// The validation of Part "validating a candidate"; revalidations counted when asked.
int validate(int ci, bool count_revalidation) {
    OverlayCandidate& c = g_loader.cand[ci];
    // State 2 is final: the code was overwritten while it ran, and even a matching CRC does not
    // bring the candidate back.
    if (c.state == 2) return 0;
    const int32_t gen = pagegen_of(c);
    // An unchanged generation sum repeats the last verdict without hashing. Say a candidate was
    // proven at sum 7: a write makes it 8, the CRC fails and state becomes 1, and later dispatches
    // at 8 are refused at once. If the old bytes return at sum 9, the CRC matches and the state
    // goes back to 0.
    if (gen == c.val_gen) {
        if (c.state == 0) {
            ++g_loader.gen_fastpath;
            s_probe_last_match = 1;
            return 1;
        }
        return 0;
    }
    const uint32_t crc = overlay_ranges_crc(c.starts, c.lengths, c.nranges);
    ++g_loader.rehashes;
    g_loader.last_crc = crc;
    // Stored before the verdict, so a failed hash is remembered too and stale code is not rehashed
    // on each dispatch.
    c.val_gen = gen;
    if (crc == c.crc && ranges_delay_slots_hashed(c.starts, c.lengths, c.nranges)) {
        // valid_count moves only when the state changes, here and in the failure path below, so
        // repeated proofs of one candidate do not count twice.
        if (c.state != 0) {
            c.state = 0;
            if (count_revalidation) ++g_loader.revalidations;
            ++g_loader.valid_count;
        }
        s_probe_last_match = 0;
        return 1;
    }
    ++g_loader.rehash_miss;
    if (c.state == 0) {
        ++g_loader.invalidations;
        if (g_loader.valid_count > 0) --g_loader.valid_count;
    }
    c.state = 1;
    ++g_loader.stale_blocked;
    s_probe_last_match = 0;
    return 0;
}

// The tests that need no hashing come first. The candidate's address must also be its lowest range
// start: with ranges at 0x1F000 and 0x20000, one whose address is 0x20000 is never entered by
// range.
int range_candidate_matches(int ci, uint32_t phys) {
    const OverlayCandidate& c = g_loader.cand[ci];
    if (c.state == 2 || c.nranges < 1 || !cand_contains(c, phys)) return 0;
    uint32_t lowest = c.starts[0];
    for (int k = 1; k < c.nranges; ++k)
        if (c.starts[k] < lowest) lowest = c.starts[k];
    if (c.addr != lowest) return 0;
    return validate(ci, false);
}

bool probing(uint32_t phys) { return s_cps_probe_armed && phys == s_cps_probe_pc; }

// The match result is reset first so that the probe cannot report one left by an earlier lookup.
// The scan over all candidates is paid only for the probed PC.
int find_by_range_probed(uint32_t phys) {
    s_probe_last_match = -1;
    const int r = overlay_find_by_range(phys);
    if (probing(phys)) {
        ++s_cps_probe_count;
        s_cps_probe_ci = r;
        int inrange = 0;
        for (int i = 0; i < g_loader.cand_n; ++i)
            if (g_loader.cand[i].state != 2 && cand_contains(g_loader.cand[i], phys)) ++inrange;
        s_cps_probe_ncand_inrange = inrange;
        if (r < 0) {
            s_cps_probe_found = 0;
            s_cps_probe_nrange = -1;
            s_cps_probe_outcome = 0;
        } else {
            s_cps_probe_found = g_loader.cand[r].addr | 0x80000000u;
            s_cps_probe_nrange = g_loader.cand[r].nranges;
            s_cps_probe_matched = s_probe_last_match;
        }
    }
    return r;
}

// Outcomes are 0 for no candidate, 2 for sent to native code, 3 for a candidate marked
// device_touch, 4 for native execution off or a blocked address, and 5 for held by the shadow
// gate. -1 means nothing was recorded yet.
void probe_outcome(uint32_t phys, int outcome) {
    if (probing(phys)) s_cps_probe_outcome = outcome;
}

// Returning 0 lets a gate count the refusal and hand the PC to the interpreter in one statement.
int decline() {
    ++g_loader.disp_interp;
    return 0;
}

int run(CPUState* cpu, int ci, uint32_t ring_addr, bool range_run, uint32_t pc) {
    OverlayCandidate& c = g_loader.cand[ci];
    // The position is kept in a local because a nested dispatch inside the call advances the ring,
    // and the returned mark must land on this call's own row.
    const uint32_t pos = s_nring_pos++ % kRingRows;
    s_nring[pos] = {ring_addr, c.crc, overlay_frame_counter(), 0, ++s_nring_seq, 0};
    ++g_loader.native_calls_total;
    // Saved and put back afterwards, so that when a nested call returns the outer one is again
    // shown as in progress.
    const uint32_t saved_inprogress = g_loader.native_inprogress.load(std::memory_order_relaxed);
    g_loader.native_inprogress.store(c.addr | 0x80000000u, std::memory_order_relaxed);
    if (g_loader.hot_counting) {
        const uint32_t entry = c.addr | 0x80000000u;
        HotRow& h = s_native_hot[((entry >> 2) * 0x9E3779B1u) & 255];
        if (h.entry == entry)
            ++h.count;
        else
            h = {entry, 1};
    }
    // While on this stack the candidate is watched by overlay_loader_active_write_check. A call
    // nested deeper than kActiveMax still runs but is not watched, and pushed keeps the later pop
    // balanced.
    const bool pushed = g_loader.active_depth < kActiveMax;
    if (pushed) g_loader.active_stack[g_loader.active_depth++] = ci;
    ++g_loader.disp_native;
    // A range run enters somewhere inside the candidate, and the function receives nothing but the
    // CPU state, so the entry PC has to be placed there.
    if (range_run) cpu->pc = pc;
    void (*const saved_flush)() = g_overlay_flush_pending_cycles;
    const int saved_phase = g_exec_phase;
    // The outer code's pending cycles are flushed before the hook is switched to this shard's own
    // flush function. After the call the shard's cycles are flushed in turn, before the outer hook
    // returns, so neither side's cycles are left behind.
    if (saved_flush) saved_flush();
    g_overlay_flush_pending_cycles = c.dll < kMaxDlls ? g_loader.dll_flush[c.dll] : nullptr;
    g_exec_phase = 2;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_exec_phase = saved_phase;
    g_overlay_flush_pending_cycles = saved_flush;
    // Comes after the flush, because the pump compares the cycle count with its budget and needs
    // the shard's cycles included.
    overlay_post_dispatch_irq_pump(cpu);
    if (pushed) --g_loader.active_depth;
    g_loader.native_inprogress.store(saved_inprogress, std::memory_order_relaxed);
    s_nring[pos].returned = 1;
    // The native count is taken back and decline() counts the dispatch as interpreted instead.
    // native_calls_total keeps the attempt.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --g_loader.disp_native;
        return decline();
    }
    return 1;
}

// Decides what happens to a validated candidate entered at its own address. The order matters:
// device_touch rules out the shadow run as well, and the shadow run goes ahead even when native
// execution is off or the entry is blocked.
int exact_gate(CPUState* cpu, int ci, uint32_t pc, uint32_t phys) {
    const OverlayCandidate& c = g_loader.cand[ci];
    if (c.device_touch) return decline();
    if (shadow_gate_holds(ci, pc)) {
        // No shadow run is started inside an exception; the PC is interpreted and the candidate
        // stays held for a later dispatch.
        if (psx_get_in_exception()) {
            ++g_loader.diffgate_interp;
            return decline();
        }
        g_loader.shadow_run(cpu, ci, pc);
        return 1;
    }
    if (!g_loader.native_exec) {
        ++g_loader.would_run_native;
        return decline();
    }
    if (blocked(c.addr)) {
        ++s_native_block_hits;
        ++g_loader.would_run_native;
        return decline();
    }
    (void)phys;
    return run(cpu, ci, c.addr | 0x80000000u, false, 0);
}

// Differs from exact_gate in that no shadow run starts from the middle of a candidate: while the
// shadow gate holds it, such a PC is interpreted. Blocking works on the candidate's address as
// well as on the entered PC.
int range_gate(CPUState* cpu, int ci, uint32_t pc, uint32_t phys) {
    const OverlayCandidate& c = g_loader.cand[ci];
    ++g_loader.gen_fastpath;
    if (c.device_touch) {
        probe_outcome(phys, 3);
        return decline();
    }
    // The candidate under shadow run may re-enter itself here. This precedes the native switch and
    // the block list, so the native side of the comparison is not cut short by them.
    if (shadow_in_native_of(ci)) return run(cpu, ci, pc, true, pc);
    if (shadow_gate_holds(ci, pc)) {
        ++g_loader.diffgate_interp;
        probe_outcome(phys, 5);
        return decline();
    }
    if (!g_loader.native_exec || blocked(c.addr) || blocked(phys)) {
        if (g_loader.native_exec) ++s_native_block_hits;
        ++g_loader.would_run_native;
        probe_outcome(phys, 4);
        return decline();
    }
    probe_outcome(phys, 2);
    return run(cpu, ci, pc, true, pc);
}

// Loading pauses while frozen and while netplay re-simulates; candidates already loaded can still
// run.
bool may_load() { return !g_loader.load_freeze && !overlay_netplay_resimulating(); }

}  // namespace

// Applies the row test that dispatch makes, without asking whether the PC is loadable. The mask
// picks a row by word address, so kMissRows must be a power of two.
int miss_cache_holds(uint32_t phys) {
    const OverlayLazyMissEntry& m = s_lazy_miss_cache[(phys >> 2) & (kMissRows - 1)];
    return m.pc == phys && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}

// A PC that missed before may be known after a load, so every remembered miss has to lapse.
void advance_loader_gen() {
    ++s_loads;
    bump(s_lazy_loader_gen);
}

void dispatch_reset_tables() {
    std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
    // Zero is a valid candidate index, so cleared rows need an explicit -1 to mean none.
    for (auto& r : s_range_pc_cache) r.cand = -1;
}



int cand_holds(int c, uint32_t phys) { return cand_contains(g_loader.cand[c], phys); }

// Shadow diff selection (PSX_OVERLAY_DIFF_ADDR) and the gates' questions.
int shadow_in_native_of(int ci) { return g_loader.shadow_running && g_loader.shadow_cand == ci; }

// Holds a candidate back for comparison. With no address selected it is released after
// kDiffCleanPasses clean passes; with one selected, the pass count is ignored and the choice falls
// to cand_selected_for_diff. A running shadow holds nothing, so shadows do not nest.
int shadow_gate_holds(int ci, uint32_t pc) {
    if (!g_loader.diff_mode || !g_loader.shadow_run || g_loader.shadow_running || pc <= 0xFFFF) return 0;
    if (!(g_loader.diff_addr || g_loader.cand[ci].diff_passes < kDiffCleanPasses)) return 0;
    return cand_selected_for_diff(ci);
}

// With an address set, a candidate is chosen if it starts there, contains it, or overlaps a
// candidate that starts there. For 0x80012000, masked to 0x12000, a candidate there covering
// 0x12000 to 0x12100 also selects one covering 0x12080 to 0x12180.
int cand_selected_for_diff(int ci) {
    if (!g_loader.diff_addr) return 1;
    const uint32_t a = g_loader.diff_addr & 0x1FFFFFFF;
    const OverlayCandidate& c = g_loader.cand[ci];
    if (c.addr == a || cand_holds(ci, a)) return 1;
    for (int o = 0; o < g_loader.cand_n; ++o) {
        const OverlayCandidate& e = g_loader.cand[o];
        if (e.addr != a) continue;
        for (int k = 0; k < e.nranges; ++k)
            for (int m = 0; m < c.nranges; ++m)
                if (e.starts[k] < c.starts[m] + c.lengths[m] && c.starts[m] < e.starts[k] + e.lengths[k]) return 1;
    }
    return 0;
}

int32_t cand_pagegen(int ci) { return pagegen_of(g_loader.cand[ci]); }

// Retired candidates are counted too, unlike in the probe's own count.
int candidate_rows_containing(uint32_t phys) {
    int n = 0;
    for (int i = 0; i < g_loader.cand_n; ++i) n += cand_contains(g_loader.cand[i], phys);
    return n;
}

}  // namespace ovl

using namespace ovl;


// Finds a loaded candidate whose proven ranges cover a PC in the 2 MiB of RAM, or -1. The cached
// winner is kept as long as it still validates; a cached -1 is no shortcut, so the search runs
// again.
int overlay_find_by_range(uint32_t phys) {
    if (!g_loader.active || phys > 0x1FFFFF) return -1;
    OverlayRangeCacheEntry& row = s_range_pc_cache[(phys * 0x9E3779B1u) & (kRangeCacheRows - 1)];
    if (row.pc == phys && row.gen == g_loader.range_candidate_generation && row.cand >= 0 &&
        range_candidate_matches(row.cand, phys))
        return row.cand;
    int best = -1;
    auto consider = [&](int c) {
        if (!range_candidate_matches(c, phys)) return;
        // The higher tier wins, and among equals the higher index: tier 2 at index 4 beats tier 1
        // at index 9, but loses to tier 2 at index 7.
        if (best < 0 || g_loader.cand[c].tier > g_loader.cand[best].tier || (g_loader.cand[c].tier == g_loader.cand[best].tier && c > best)) best = c;
    };
    // After an overflow the page lists cannot be relied on to be complete, so every candidate is
    // tried. Otherwise only the list of the 4 KiB page is walked: 0x12345 looks in page 0x12.
    if (g_loader.range_index_overflow) {
        for (int c = 0; c < g_loader.cand_n; ++c) consider(c);
    } else {
        for (int l = g_loader.range_page_head[phys >> 12]; l >= 0; l = g_loader.range_links[l].next) consider(g_loader.range_links[l].row);
    }
    row = {phys, g_loader.range_candidate_generation, best};
    return best;
}

namespace {
// Tries exact entries first, then ranges, and loads a shard in between when that may help. The
// mask drops the segment bits, so 0x80012340 and 0xA0012340 are the same PC. Returns 1 when the PC
// was handled and 0 when it must be interpreted.
int dispatch(CPUState* cpu, uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    // Only PCs in the first 64 KiB or in dirty RAM may cause a load or be remembered as a miss.
    // Others can use nothing but what is already loaded.
    const bool loadable = phys < 0x10000 || dirty_ram_is_dirty(phys);
    OverlayLazyMissEntry& miss = s_lazy_miss_cache[(phys >> 2) & (kMissRows - 1)];
    if (loadable && miss.pc == phys && miss.code_gen == g_dirty_ram_code_gen &&
        miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen)
        return decline();
    const bool ranges_on = g_psx_cps_mode != 0;
    bool loaded = false;
    // One successful load is allowed per dispatch. Every continue below depends on it, so the loop
    // makes at most two passes.
    auto try_load = [&]() {
        if (loaded || !may_load()) return false;
        if (!try_load_region(phys)) return false;
        loaded = true;
        return true;
    };
    for (;;) {
        const int slot = idx_find(phys);
        if (slot >= 0) {
            // The first candidate in the chain that validates decides. If its gate declines, the
            // others are not tried.
            for (int c = g_loader.idx[slot].first; c >= 0; c = g_loader.cand[c].next)
                if (validate(c, true)) return exact_gate(cpu, c, pc, phys);
            // No valid exact candidate: never the range path.
            if (loaded) break;
            if (!loadable) return decline();
            if (try_load()) continue;
            break;
        }
        int r = -1;
        if (!loadable) {
            // With ranges on, such a PC goes on to the range path, since a loaded candidate may
            // still cover it.
            if (!ranges_on) return decline();
        } else if (ranges_on) {
            const bool exact_row = lazy_exact_row(phys);
            r = find_by_range_probed(phys);
            // A candidate marked device_touch would be declined, so when the manifest knows an
            // exact entry for this PC, loading that is tried first. If the load brings nothing,
            // the range candidate is used after all and its gate declines.
            if (r >= 0 && (!exact_row || !g_loader.cand[r].device_touch)) return range_gate(cpu, r, pc, phys);
            if (try_load()) continue;
            if (r >= 0) return range_gate(cpu, r, pc, phys);
        } else {
            if (try_load()) continue;
            break;
        }
        // Range path.
        r = find_by_range_probed(phys);
        if (r >= 0) return range_gate(cpu, r, pc, phys);
        if (loaded) break;
        if (!loadable) return decline();
        if (try_load()) continue;
        break;
    }
    // The generations are read here rather than at the start, because a load during this dispatch
    // may have advanced them and a row with the old values would lapse at once.
    if (loadable) miss = {phys, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
    return decline();
}

// A dispatch with the registers logged before and after when native code ran.
int dispatch_fingerprinted(CPUState* cpu, uint32_t pc) {
    uint32_t before[34];
    overlay_regs_snap(before, cpu);
    const int r = dispatch(cpu, pc);
    if (r) overlay_fp_log(pc, before, cpu, 1);
    return r;
}
}  // namespace

// Returns 0 uncounted while the loader is inactive. Registers are logged only for exact entries,
// not for PCs inside a range.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
    if (!g_loader.active) return 0;
    if (overlay_fp_enabled() && exact_bit(pc & 0x1FFFFFFF)) return dispatch_fingerprinted(cpu, pc);
    return dispatch(cpu, pc);
}

// On by default and read once. Only the first character counts: "0" and "no" switch it off, while
// "false" leaves it on.
int overlay_unit_defer_enabled() {
    if (s_unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_unit_defer;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    if (!g_loader.active || !g_loader.native_exec) return 0;
    const uint32_t phys = target & 0x1FFFFFFF;
    // Calls are taken only for addresses known as entries, loaded or named in the manifest; a PC
    // merely covered by a range is left to the interpreter.
    if (idx_find(phys) < 0 && !lazy_exact_row(phys)) return 0;
    const bool defer = overlay_unit_defer_enabled();
    const int saved = g_call_unit_depth;
    if (defer) ++g_call_unit_depth;
    const int r = overlay_fp_enabled() ? dispatch_fingerprinted(cpu, target) : dispatch(cpu, target);
    // Restored from the saved value rather than decremented, so a depth changed inside the call
    // does not leak to the caller.
    g_call_unit_depth = saved;
    return r;
}

// Says that the word is a known entry, not that its code is still intact; the bytes are checked at
// dispatch.
int overlay_loader_is_candidate(uint32_t offset) {
    const uint32_t p = offset & 0x1FFFFFFF;
    return g_loader.active && (p & 3) == 0 && p < kRamSize && exact_bit(p);
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
    if (!g_loader.irq_post_dispatch_pump || g_loader.shadow_running) return;
    if (g_loader.irq_budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        // A negative last cycle means no check was made yet. With a budget of 1000 and a check at
        // 5000, a call at 5600 is suppressed and one at 6000 checks again. A zero budget skips
        // this test.
        if (g_loader.irq_last_check_cycle >= 0 && now - uint64_t(g_loader.irq_last_check_cycle) < g_loader.irq_budget_cycles) {
            ++g_loader.irq_suppressed;
            return;
        }
        g_loader.irq_last_check_cycle = int64_t(now);
    }
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}


// ---- stores into watched code ----

void overlay_loader_note_code_write() { bump(s_lazy_watched_code_gen); }

// Compares the written bytes with the ranges of every candidate on the active stack, outer calls
// included. A four-byte store at 0x1FFFE reaches 0x20002 and so hits a range starting at 0x20000.
// A width of zero or less counts as one byte.
void overlay_loader_active_write_check(uint32_t off, int width) {
    const uint32_t a = off & 0x1FFFFFFF, end = a + uint32_t(width > 0 ? width : 1);
    for (int i = 0; i < g_loader.active_depth; ++i) {
        OverlayCandidate& c = g_loader.cand[g_loader.active_stack[i]];
        if (c.state == 2) continue;
        bool hit = false;
        for (int k = 0; k < c.nranges && !hit; ++k) hit = a < c.starts[k] + c.lengths[k] && c.starts[k] < end;
        if (!hit) continue;
        if (c.state == 0 && g_loader.valid_count > 0) --g_loader.valid_count;
        // The store retires the candidate whatever value it wrote, since no bytes are compared
        // here. The call in progress is not stopped; later dispatches refuse it.
        c.state = 2;
        ++g_loader.selfmod;
        s_last_write_addr = off;
        s_last_write_pc = g_debug_last_store_pc;
        s_last_write_size = uint32_t(width);
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr | 0x80000000u, off);
    }
}

void overlay_loader_resync_validation_after_restore() {
    // Shifting the stored sum by half the 32-bit range makes an unchanged page generation differ
    // from it, so the next validation hashes the restored RAM. For example, 5 becomes -2147483643.
    for (int i = 0; i < g_loader.cand_n; ++i) g_loader.cand[i].val_gen += int32_t(0x80000000u);
}

int overlay_loader_dump_native_ring(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = std::snprintf(buf, size_t(size), "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                            g_loader.native_exec, static_cast<unsigned long long>(g_loader.native_calls_total),
                            static_cast<unsigned long long>(g_loader.would_run_native),
                            g_loader.native_inprogress.load(std::memory_order_relaxed));
    // snprintf returns the length it wanted to write, so len is held at size - 1 when the text was
    // cut.
    auto clamp = [&](int n) { len = n < 0 ? len : (len + n < size - 1 ? len + n : size - 1); };
    if (len > size - 1) len = size - 1;
    // Rows go from newest to oldest. One takes at most 100 characters, so stopping 140 short of
    // the end keeps it whole and leaves room for the closing brackets.
    for (int k = 0; k < kRingRows && len < size - 140; ++k) {
        const OverlayNativeRingEntry& e = s_nring[(s_nring_pos - 1 - uint32_t(k)) % kRingRows];
        if (e.seq == 0) break;
        clamp(std::snprintf(buf + len, size_t(size - len), "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                            k ? "," : "", e.addr, e.crc, e.frame, static_cast<unsigned long long>(e.seq), e.returned));
    }
    if (len < size - 1) clamp(std::snprintf(buf + len, size_t(size - len), "]}"));
    return len;
}

// ---- control and status ----

void overlay_loader_set_load_freeze(int on) { g_loader.load_freeze = on ? 1 : 0; }
int overlay_loader_load_freeze() { return g_loader.load_freeze; }
int overlay_loader_load_frozen() { return g_loader.load_freeze; }
// Advancing the generation outdates the misses without clearing the table, and the list of checked
// regions is emptied along with them.
void overlay_loader_clear_lazy_miss() {
    bump(s_lazy_loader_gen);
    g_loader.nchecked = 0;
}
int overlay_loader_registered_count() { return g_loader.valid_count; }
void overlay_loader_check_cache() {}

uint32_t overlay_loader_native_inprogress() { return g_loader.native_inprogress.load(std::memory_order_relaxed); }
uint32_t overlay_loader_get_inprogress() { return g_loader.native_inprogress.load(std::memory_order_relaxed); }
void overlay_loader_set_native_exec(int on) { g_loader.native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec() { return g_loader.native_exec; }
OverlayBadEntryStats overlay_loader_bad_entry_stats() {
    return {g_loader.bad_owner, g_loader.bad_pc, g_loader.bad_entry_count};
}
// Returns the number of blocked addresses, unchanged for a duplicate, or -1 when the list is full.
int overlay_loader_native_block_add(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFF;
    if (blocked(p)) return s_native_block_n;
    if (s_native_block_n >= kBlockMax) return -1;
    s_native_block[s_native_block_n++] = p;
    return s_native_block_n;
}
void overlay_loader_native_block_clear() {
    s_native_block_n = 0;
    s_native_block_hits = 0;
}
// Returns the full count even when fewer fit, so a null out can be used to ask for the size.
int overlay_loader_native_block_list(uint32_t* out, int n) {
    for (int i = 0; out && i < n && i < s_native_block_n; ++i) out[i] = s_native_block[i];
    return s_native_block_n;
}
uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }

void overlay_loader_cps_probe_set(uint32_t pc) {
    s_cps_probe_armed = true;
    s_cps_probe_pc = pc & 0x1FFFFFFF;
    s_cps_probe_count = 0;
    s_cps_probe_found = 0;
    // -2 means the PC was not looked up since arming, while -1 means a lookup found no candidate.
    s_cps_probe_ci = -2;
    s_cps_probe_nrange = -1;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = -1;
    s_cps_probe_ncand_inrange = 0;
}
OverlayCpsProbe overlay_loader_cps_probe() {
    return {s_cps_probe_pc,      s_cps_probe_count,   s_cps_probe_found,   s_cps_probe_ci,
            s_cps_probe_nrange,  s_cps_probe_matched, s_cps_probe_outcome, s_cps_probe_ncand_inrange};
}
void overlay_loader_cps_probe_get(uint32_t* pc, uint32_t* count, uint32_t* found, int* cand, int* nrange, int* matched,
                                  int* outcome, int* inrange) {
    const OverlayCpsProbe p = overlay_loader_cps_probe();
    if (pc) *pc = p.pc;
    if (count) *count = p.count;
    if (found) *found = p.found;
    if (cand) *cand = p.cand;
    if (nrange) *nrange = p.nrange;
    if (matched) *matched = p.matched;
    if (outcome) *outcome = p.outcome;
    if (inrange) *inrange = p.inrange;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }
OverlayLoadTiming overlay_loader_get_load_timing() { return {0, 0, 0}; }
// Reading also zeroes the counts, so each result covers the time since the previous call. On a tie
// the earlier row wins; with counting off both fields are 0.
OverlayHotNative overlay_loader_take_hot_native() {
    uint32_t best_e = 0;
    uint64_t best_c = 0;
    if (g_loader.hot_counting)
        for (HotRow& h : s_native_hot) {
            if (h.count > best_c) {
                best_c = h.count;
                best_e = h.entry;
            }
            h.count = 0;
        }
    return {best_e, best_c};
}
OverlayReloadDebug overlay_loader_reload_debug() {
    return {g_loader.valid_count, g_loader.cand_n,   g_loader.ndlls,      g_loader.selfmod,
            g_loader.rehashes,    g_loader.rehash_miss, g_loader.last_crc};
}
void overlay_loader_get_reload_debug(int* valid, uint64_t* selfmod, int* cands, int* shards, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_miss, uint32_t* last_crc2) {
    const OverlayReloadDebug d = overlay_loader_reload_debug();
    if (valid) *valid = d.valid;
    if (selfmod) *selfmod = d.selfmod;
    if (cands) *cands = d.cands;
    if (shards) *shards = d.shards;
    if (last_crc) *last_crc = d.last_crc;
    if (rehashes) *rehashes = d.rehashes;
    if (rehash_miss) *rehash_miss = d.rehash_miss;
    if (last_crc2) *last_crc2 = d.last_crc;
}
uint64_t overlay_loader_gen_fastpath() { return g_loader.gen_fastpath; }
int overlay_loader_range_link_count() { return g_loader.range_link_n; }
int overlay_loader_range_index_overflow() { return g_loader.range_index_overflow; }
int overlay_loader_lazy_manifest_count() { return g_loader.lazy_man_n; }
int overlay_loader_lazy_manifest_overflow() { return g_loader.lazy_man_overflow; }
uint64_t overlay_loader_candidate_overflow() { return g_loader.cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return g_loader.pair_aliases; }
OverlayDispatchCounts overlay_loader_get_dispatch_counts() {
    return {g_loader.disp_native, g_loader.disp_interp, g_loader.would_run_native, g_loader.diffgate_interp,
            g_loader.native_calls_total};
}

OverlayLoaderStatus overlay_loader_status() {
    return {g_loader.active,   g_loader.valid_count, g_loader.nchecked,        g_loader.cache_root,
            g_loader.game_id, g_loader.checked,     g_loader.last_crc,        g_loader.last_file_found};
}
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int max_checked, int* checked_out, uint32_t* last_crc, int* last_file_found) {
    const OverlayLoaderStatus st = overlay_loader_status();
    if (active) *active = st.active;
    if (valid_count) *valid_count = st.valid_count;
    if (regions_checked) *regions_checked = st.regions_checked;
    if (cache_dir && cache_dir_size > 0) std::snprintf(cache_dir, size_t(cache_dir_size), "%s", st.cache_dir);
    if (game_id && game_id_size > 0) std::snprintf(game_id, size_t(game_id_size), "%s", st.game_id);
    int n = 0;
    for (; checked && n < max_checked && n < st.regions_checked; ++n) checked[n] = uint32_t(st.checked[n]);
    // Reports how many entries were copied, which can be below regions_checked: with 12 regions
    // and room for 8 it is 8.
    if (checked_out) *checked_out = n;
    if (last_crc) *last_crc = st.last_crc;
    if (last_file_found) *last_file_found = st.last_file_found;
}

OverlayLoaderCounters overlay_loader_counters() {
    return {uint32_t(g_loader.ndlls),
            uint32_t(g_loader.invalidations),
            0,
            g_loader.disp_native,
            g_loader.disp_interp,
            g_loader.stale_blocked,
            s_last_write_pc,
            s_last_write_addr,
            s_last_write_size,
            loader_reloads(),
            uint32_t(g_loader.revalidations)};
}
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* regions, uint32_t* revalidations) {
    const OverlayLoaderCounters c = overlay_loader_counters();
    if (loads) *loads = c.loads;
    if (invalidations) *invalidations = c.invalidations;
    if (unregistered) *unregistered = c.unregistered;
    if (disp_native) *disp_native = c.disp_native;
    if (disp_interp) *disp_interp = c.disp_interp;
    if (stale_blocked) *stale_blocked = c.stale_blocked;
    if (last_write_pc) *last_write_pc = c.last_write_pc;
    if (last_write_addr) *last_write_addr = c.last_write_addr;
    if (last_write_size) *last_write_size = c.last_write_size;
    if (regions) *regions = c.regions;
    if (revalidations) *revalidations = c.revalidations;
}

void overlay_loader_reset_for_tests() {
    candidates_reset();
    set_aside_forget();
    g_loader.cache_idx_count = 0;
    g_loader.lazy_man_n = 0;
    g_loader.active = 0;
    g_loader.native_exec = 1;
    g_loader.load_freeze = 0;
    g_loader.diff_mode = 0;
    g_loader.diff_addr = 0;
    if (g_loader.shadow_reset) g_loader.shadow_reset();
    overlay_fp_reset_for_tests();
    g_loader.native_inprogress.store(0);
    g_loader.active_depth = 0;
    g_loader.disp_native = g_loader.disp_interp = g_loader.gen_fastpath = g_loader.rehashes = g_loader.rehash_miss = g_loader.revalidations = 0;
    g_loader.invalidations = g_loader.stale_blocked = g_loader.selfmod = g_loader.would_run_native = g_loader.diffgate_interp = g_loader.native_calls_total = 0;
    g_loader.bad_entry_count = 0;
    g_native_bad_entry = 0;
    // Needed because the generations return to 1 next, and rows stored under those early numbers
    // would match again.
    miss_cache_clear();
    s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_nring_pos = 0;
    s_nring_seq = 0;
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    s_cps_probe_armed = false;
    g_loader.suppress_irq = 0;
    g_loader.irq_ratelimit = g_loader.irq_budget_cycles = 0;
    g_loader.irq_last_check_cycle = -1;
    g_loader.irq_suppress_cdrom_only = g_loader.irq_defer_cdrom = g_loader.irq_post_dispatch_pump = 0;
    g_loader.irq_callcount = g_loader.irq_suppressed = 0;
    g_loader.ci_skip_unit = g_loader.ci_skip_supp = g_loader.ci_skip_none = g_loader.ci_skip_sr = g_loader.ci_skip_deliv = g_loader.ci_enter = 0;
    // Makes the next query read the environment again, so a test can change the setting.
    s_unit_defer = -1;
    s_last_write_addr = s_last_write_pc = s_last_write_size = 0;
    s_loads = 0;
    g_overlay_flush_pending_cycles = nullptr;
    g_call_unit_depth = 0;
}
