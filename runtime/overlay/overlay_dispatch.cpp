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

int s_native_exec = 1, s_load_freeze, s_diff_mode;
uint32_t s_diff_addr;
alignas(4) std::atomic<uint32_t> s_native_inprogress;
int s_active_stack[kActiveMax];
int s_active_depth;
uint64_t s_disp_native, s_disp_interp, s_gen_fastpath, s_rehashes, s_rehash_miss, s_revalidations, s_invalidations,
    s_stale_blocked, s_selfmod, s_would_run_native, s_diffgate_interp, s_native_calls_total;
uint64_t s_bad_entry_count;
int g_native_bad_entry;
void* s_callbacks[44];  // filled by overlay_fill_callbacks at start-up
int s_suppress_irq;
uint32_t s_irq_ratelimit, s_irq_budget_cycles;
int64_t s_irq_last_check_cycle = -1;
int s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
uint64_t s_irq_callcount, s_irq_suppressed;
uint64_t s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter;

uint32_t s_bad_owner, s_bad_pc;
void (*s_shadow_run)(CPUState*, int, uint32_t);
void (*s_shadow_reset)();

uint32_t loader_reloads();

namespace {

struct OverlayLazyMissEntry {
    uint32_t pc, code_gen, watched_gen, loader_gen;
};
struct OverlayRangeCacheEntry {
    uint32_t pc, gen;
    int32_t cand;
};
struct OverlayNativeRingEntry {
    uint32_t addr, crc, frame, pad;
    uint64_t seq;
    int32_t returned;
};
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

uint32_t s_cps_probe_pc = 0xFFFFFFFFu, s_cps_probe_count, s_cps_probe_found;
int s_cps_probe_ci = -2, s_cps_probe_nrange = -1, s_cps_probe_matched = -1, s_cps_probe_outcome = -1,
    s_cps_probe_ncand_inrange;
bool s_cps_probe_armed;
int s_probe_last_match = -1;  // how the last validation passed: 1 generations, 0/1 rehash

int s_unit_defer = -1;

uint32_t s_last_write_addr, s_last_write_pc, s_last_write_size;
uint32_t s_loads;  // shards loaded (loader generation advances)

void miss_cache_clear() {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
}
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

bool lazy_exact_row(uint32_t phys) {
    for (int r = s_lazy_entry_head[hash16(phys)]; r >= 0; r = s_lazy_man[r].next_entry)
        if ((s_lazy_man[r].rec.entry & 0x1FFFFFFF) == phys) return true;
    return false;
}

// The validation of Part "validating a candidate"; revalidations counted when asked.
int validate(int ci, bool count_revalidation) {
    OverlayCandidate& c = s_cand[ci];
    if (c.state == 2) return 0;
    const int32_t gen = pagegen_of(c);
    if (gen == c.val_gen) {
        if (c.state == 0) {
            ++s_gen_fastpath;
            s_probe_last_match = 1;
            return 1;
        }
        return 0;
    }
    const uint32_t crc = overlay_ranges_crc(c.starts, c.lengths, c.nranges);
    ++s_rehashes;
    s_last_crc = crc;
    c.val_gen = gen;
    if (crc == c.crc && ranges_delay_slots_hashed(c.starts, c.lengths, c.nranges)) {
        if (c.state != 0) {
            c.state = 0;
            if (count_revalidation) ++s_revalidations;
            ++s_valid_count;
        }
        s_probe_last_match = 0;
        return 1;
    }
    ++s_rehash_miss;
    if (c.state == 0) {
        ++s_invalidations;
        if (s_valid_count > 0) --s_valid_count;
    }
    c.state = 1;
    ++s_stale_blocked;
    s_probe_last_match = 0;
    return 0;
}

int range_candidate_matches(int ci, uint32_t phys) {
    const OverlayCandidate& c = s_cand[ci];
    if (c.state == 2 || c.nranges < 1 || !cand_contains(c, phys)) return 0;
    uint32_t lowest = c.starts[0];
    for (int k = 1; k < c.nranges; ++k)
        if (c.starts[k] < lowest) lowest = c.starts[k];
    if (c.addr != lowest) return 0;
    return validate(ci, false);
}

bool probing(uint32_t phys) { return s_cps_probe_armed && phys == s_cps_probe_pc; }

int find_by_range_probed(uint32_t phys) {
    s_probe_last_match = -1;
    const int r = overlay_find_by_range(phys);
    if (probing(phys)) {
        ++s_cps_probe_count;
        s_cps_probe_ci = r;
        int inrange = 0;
        for (int i = 0; i < s_cand_n; ++i)
            if (s_cand[i].state != 2 && cand_contains(s_cand[i], phys)) ++inrange;
        s_cps_probe_ncand_inrange = inrange;
        if (r < 0) {
            s_cps_probe_found = 0;
            s_cps_probe_nrange = -1;
            s_cps_probe_outcome = 0;
        } else {
            s_cps_probe_found = s_cand[r].addr | 0x80000000u;
            s_cps_probe_nrange = s_cand[r].nranges;
            s_cps_probe_matched = s_probe_last_match;
        }
    }
    return r;
}

void probe_outcome(uint32_t phys, int outcome) {
    if (probing(phys)) s_cps_probe_outcome = outcome;
}

int decline() {
    ++s_disp_interp;
    return 0;
}

int run(CPUState* cpu, int ci, uint32_t ring_addr, bool range_run, uint32_t pc) {
    OverlayCandidate& c = s_cand[ci];
    const uint32_t pos = s_nring_pos++ % kRingRows;
    s_nring[pos] = {ring_addr, c.crc, overlay_frame_counter(), 0, ++s_nring_seq, 0};
    ++s_native_calls_total;
    const uint32_t saved_inprogress = s_native_inprogress.load(std::memory_order_relaxed);
    s_native_inprogress.store(c.addr | 0x80000000u, std::memory_order_relaxed);
    if (s_hot_counting) {
        const uint32_t entry = c.addr | 0x80000000u;
        HotRow& h = s_native_hot[((entry >> 2) * 0x9E3779B1u) & 255];
        if (h.entry == entry)
            ++h.count;
        else
            h = {entry, 1};
    }
    const bool pushed = s_active_depth < kActiveMax;
    if (pushed) s_active_stack[s_active_depth++] = ci;
    ++s_disp_native;
    if (range_run) cpu->pc = pc;
    void (*const saved_flush)() = g_overlay_flush_pending_cycles;
    const int saved_phase = g_exec_phase;
    if (saved_flush) saved_flush();
    g_overlay_flush_pending_cycles = c.dll < kMaxDlls ? s_dll_flush[c.dll] : nullptr;
    g_exec_phase = 2;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_exec_phase = saved_phase;
    g_overlay_flush_pending_cycles = saved_flush;
    overlay_post_dispatch_irq_pump(cpu);
    if (pushed) --s_active_depth;
    s_native_inprogress.store(saved_inprogress, std::memory_order_relaxed);
    s_nring[pos].returned = 1;
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_disp_native;
        return decline();
    }
    return 1;
}

int exact_gate(CPUState* cpu, int ci, uint32_t pc, uint32_t phys) {
    const OverlayCandidate& c = s_cand[ci];
    if (c.device_touch) return decline();
    if (shadow_gate_holds(ci, pc)) {
        if (psx_get_in_exception()) {
            ++s_diffgate_interp;
            return decline();
        }
        s_shadow_run(cpu, ci, pc);
        return 1;
    }
    if (!s_native_exec) {
        ++s_would_run_native;
        return decline();
    }
    if (blocked(c.addr)) {
        ++s_native_block_hits;
        ++s_would_run_native;
        return decline();
    }
    (void)phys;
    return run(cpu, ci, c.addr | 0x80000000u, false, 0);
}

int range_gate(CPUState* cpu, int ci, uint32_t pc, uint32_t phys) {
    const OverlayCandidate& c = s_cand[ci];
    ++s_gen_fastpath;
    if (c.device_touch) {
        probe_outcome(phys, 3);
        return decline();
    }
    if (shadow_in_native_of(ci)) return run(cpu, ci, pc, true, pc);
    if (shadow_gate_holds(ci, pc)) {
        ++s_diffgate_interp;
        probe_outcome(phys, 5);
        return decline();
    }
    if (!s_native_exec || blocked(c.addr) || blocked(phys)) {
        if (s_native_exec) ++s_native_block_hits;
        ++s_would_run_native;
        probe_outcome(phys, 4);
        return decline();
    }
    probe_outcome(phys, 2);
    return run(cpu, ci, pc, true, pc);
}

bool may_load() { return !s_load_freeze && !overlay_netplay_resimulating(); }

}  // namespace

int miss_cache_holds(uint32_t phys) {
    const OverlayLazyMissEntry& m = s_lazy_miss_cache[(phys >> 2) & (kMissRows - 1)];
    return m.pc == phys && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}

void advance_loader_gen() {
    ++s_loads;
    bump(s_lazy_loader_gen);
}

void dispatch_reset_tables() {
    std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
    for (auto& r : s_range_pc_cache) r.cand = -1;
}



int cand_holds(int c, uint32_t phys) { return cand_contains(s_cand[c], phys); }

// Shadow diff selection (PSX_OVERLAY_DIFF_ADDR) and the gates' questions.
int shadow_in_native_of(int ci) { return s_shadow_running && s_shadow_cand == ci; }

int shadow_gate_holds(int ci, uint32_t pc) {
    if (!s_diff_mode || !s_shadow_run || s_shadow_running || pc <= 0xFFFF) return 0;
    if (!(s_diff_addr || s_cand[ci].diff_passes < kDiffCleanPasses)) return 0;
    return cand_selected_for_diff(ci);
}

int cand_selected_for_diff(int ci) {
    if (!s_diff_addr) return 1;
    const uint32_t a = s_diff_addr & 0x1FFFFFFF;
    const OverlayCandidate& c = s_cand[ci];
    if (c.addr == a || cand_holds(ci, a)) return 1;
    for (int o = 0; o < s_cand_n; ++o) {
        const OverlayCandidate& e = s_cand[o];
        if (e.addr != a) continue;
        for (int k = 0; k < e.nranges; ++k)
            for (int m = 0; m < c.nranges; ++m)
                if (e.starts[k] < c.starts[m] + c.lengths[m] && c.starts[m] < e.starts[k] + e.lengths[k]) return 1;
    }
    return 0;
}

int32_t cand_pagegen(int ci) { return pagegen_of(s_cand[ci]); }

int candidate_rows_containing(uint32_t phys) {
    int n = 0;
    for (int i = 0; i < s_cand_n; ++i) n += cand_contains(s_cand[i], phys);
    return n;
}

}  // namespace ovl

using namespace ovl;


int overlay_find_by_range(uint32_t phys) {
    if (!s_active || phys > 0x1FFFFF) return -1;
    OverlayRangeCacheEntry& row = s_range_pc_cache[(phys * 0x9E3779B1u) & (kRangeCacheRows - 1)];
    if (row.pc == phys && row.gen == s_range_candidate_generation && row.cand >= 0 &&
        range_candidate_matches(row.cand, phys))
        return row.cand;
    int best = -1;
    auto consider = [&](int c) {
        if (!range_candidate_matches(c, phys)) return;
        if (best < 0 || s_cand[c].tier > s_cand[best].tier || (s_cand[c].tier == s_cand[best].tier && c > best)) best = c;
    };
    if (s_range_index_overflow) {
        for (int c = 0; c < s_cand_n; ++c) consider(c);
    } else {
        for (int l = s_range_page_head[phys >> 12]; l >= 0; l = s_range_links[l].next) consider(s_range_links[l].row);
    }
    row = {phys, s_range_candidate_generation, best};
    return best;
}

namespace {
int dispatch(CPUState* cpu, uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    const bool loadable = phys < 0x10000 || dirty_ram_is_dirty(phys);
    OverlayLazyMissEntry& miss = s_lazy_miss_cache[(phys >> 2) & (kMissRows - 1)];
    if (loadable && miss.pc == phys && miss.code_gen == g_dirty_ram_code_gen &&
        miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen)
        return decline();
    const bool ranges_on = g_psx_cps_mode != 0;
    bool loaded = false;
    auto try_load = [&]() {
        if (loaded || !may_load()) return false;
        if (!try_load_region(phys)) return false;
        loaded = true;
        return true;
    };
    for (;;) {
        const int slot = idx_find(phys);
        if (slot >= 0) {
            for (int c = s_idx[slot].first; c >= 0; c = s_cand[c].next)
                if (validate(c, true)) return exact_gate(cpu, c, pc, phys);
            // No valid exact candidate: never the range path.
            if (loaded) break;
            if (!loadable) return decline();
            if (try_load()) continue;
            break;
        }
        int r = -1;
        if (!loadable) {
            if (!ranges_on) return decline();
        } else if (ranges_on) {
            const bool exact_row = lazy_exact_row(phys);
            r = find_by_range_probed(phys);
            if (r >= 0 && (!exact_row || !s_cand[r].device_touch)) return range_gate(cpu, r, pc, phys);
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

int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
    if (!s_active) return 0;
    if (overlay_fp_enabled() && exact_bit(pc & 0x1FFFFFFF)) return dispatch_fingerprinted(cpu, pc);
    return dispatch(cpu, pc);
}

int overlay_unit_defer_enabled() {
    if (s_unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_unit_defer;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    if (!s_active || !s_native_exec) return 0;
    const uint32_t phys = target & 0x1FFFFFFF;
    if (idx_find(phys) < 0 && !lazy_exact_row(phys)) return 0;
    const bool defer = overlay_unit_defer_enabled();
    const int saved = g_call_unit_depth;
    if (defer) ++g_call_unit_depth;
    const int r = overlay_fp_enabled() ? dispatch_fingerprinted(cpu, target) : dispatch(cpu, target);
    g_call_unit_depth = saved;
    return r;
}

int overlay_loader_is_candidate(uint32_t offset) {
    const uint32_t p = offset & 0x1FFFFFFF;
    return s_active && (p & 3) == 0 && p < kRamSize && exact_bit(p);
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
    if (!s_irq_post_dispatch_pump || s_shadow_running) return;
    if (s_irq_budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (s_irq_last_check_cycle >= 0 && now - uint64_t(s_irq_last_check_cycle) < s_irq_budget_cycles) {
            ++s_irq_suppressed;
            return;
        }
        s_irq_last_check_cycle = int64_t(now);
    }
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}


// ---- stores into watched code ----

void overlay_loader_note_code_write() { bump(s_lazy_watched_code_gen); }

void overlay_loader_active_write_check(uint32_t off, int width) {
    const uint32_t a = off & 0x1FFFFFFF, end = a + uint32_t(width > 0 ? width : 1);
    for (int i = 0; i < s_active_depth; ++i) {
        OverlayCandidate& c = s_cand[s_active_stack[i]];
        if (c.state == 2) continue;
        bool hit = false;
        for (int k = 0; k < c.nranges && !hit; ++k) hit = a < c.starts[k] + c.lengths[k] && c.starts[k] < end;
        if (!hit) continue;
        if (c.state == 0 && s_valid_count > 0) --s_valid_count;
        c.state = 2;
        ++s_selfmod;
        s_last_write_addr = off;
        s_last_write_pc = g_debug_last_store_pc;
        s_last_write_size = uint32_t(width);
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr | 0x80000000u, off);
    }
}

void overlay_loader_resync_validation_after_restore() {
    for (int i = 0; i < s_cand_n; ++i) s_cand[i].val_gen += int32_t(0x80000000u);
}

int overlay_loader_dump_native_ring(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = std::snprintf(buf, size_t(size), "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                            s_native_exec, static_cast<unsigned long long>(s_native_calls_total),
                            static_cast<unsigned long long>(s_would_run_native),
                            s_native_inprogress.load(std::memory_order_relaxed));
    auto clamp = [&](int n) { len = n < 0 ? len : (len + n < size - 1 ? len + n : size - 1); };
    if (len > size - 1) len = size - 1;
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

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_freeze() { return s_load_freeze; }
int overlay_loader_load_frozen() { return s_load_freeze; }
void overlay_loader_clear_lazy_miss() {
    bump(s_lazy_loader_gen);
    s_nchecked = 0;
}
int overlay_loader_registered_count() { return s_valid_count; }
void overlay_loader_check_cache() {}

uint32_t overlay_loader_native_inprogress() { return s_native_inprogress.load(std::memory_order_relaxed); }
uint32_t overlay_loader_get_inprogress() { return s_native_inprogress.load(std::memory_order_relaxed); }
void overlay_loader_set_native_exec(int on) { s_native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec() { return s_native_exec; }
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
    if (owner) *owner = s_bad_owner;
    if (pc) *pc = s_bad_pc;
    if (count) *count = s_bad_entry_count;
}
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
    s_cps_probe_ci = -2;
    s_cps_probe_nrange = -1;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = -1;
    s_cps_probe_ncand_inrange = 0;
}
void overlay_loader_cps_probe_get(uint32_t* pc, uint32_t* count, uint32_t* found, int* cand, int* nrange, int* matched,
                                  int* outcome, int* inrange) {
    if (pc) *pc = s_cps_probe_pc;
    if (count) *count = s_cps_probe_count;
    if (found) *found = s_cps_probe_found;
    if (cand) *cand = s_cps_probe_ci;
    if (nrange) *nrange = s_cps_probe_nrange;
    if (matched) *matched = s_cps_probe_matched;
    if (outcome) *outcome = s_cps_probe_outcome;
    if (inrange) *inrange = s_cps_probe_ncand_inrange;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
    for (uint64_t* p : {a, b, c})
        if (p) *p = 0;
}
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
    uint32_t best_e = 0;
    uint64_t best_c = 0;
    if (s_hot_counting)
        for (HotRow& h : s_native_hot) {
            if (h.count > best_c) {
                best_c = h.count;
                best_e = h.entry;
            }
            h.count = 0;
        }
    if (entry) *entry = best_e;
    if (count) *count = best_c;
}
void overlay_loader_get_reload_debug(int* valid, uint64_t* selfmod, int* cands, int* shards, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_miss, uint32_t* last_crc2) {
    if (valid) *valid = s_valid_count;
    if (selfmod) *selfmod = s_selfmod;
    if (cands) *cands = s_cand_n;
    if (shards) *shards = s_ndlls;
    if (last_crc) *last_crc = s_last_crc;
    if (rehashes) *rehashes = s_rehashes;
    if (rehash_miss) *rehash_miss = s_rehash_miss;
    if (last_crc2) *last_crc2 = s_last_crc;
}
uint64_t overlay_loader_gen_fastpath() { return s_gen_fastpath; }
int overlay_loader_range_link_count() { return s_range_link_n; }
int overlay_loader_range_index_overflow() { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_count() { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow() { return s_lazy_man_overflow; }
uint64_t overlay_loader_candidate_overflow() { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return s_pair_aliases; }
void overlay_loader_get_dispatch_counts(uint64_t* native, uint64_t* interp, uint64_t* would_run, uint64_t* diffgate,
                                        uint64_t* calls_total) {
    if (native) *native = s_disp_native;
    if (interp) *interp = s_disp_interp;
    if (would_run) *would_run = s_would_run_native;
    if (diffgate) *diffgate = s_diffgate_interp;
    if (calls_total) *calls_total = s_native_calls_total;
}

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int max_checked, int* checked_out, uint32_t* last_crc, int* last_file_found) {
    if (active) *active = s_active;
    if (valid_count) *valid_count = s_valid_count;
    if (regions_checked) *regions_checked = s_nchecked;
    if (cache_dir && cache_dir_size > 0) std::snprintf(cache_dir, size_t(cache_dir_size), "%s", s_cache_root);
    if (game_id && game_id_size > 0) std::snprintf(game_id, size_t(game_id_size), "%s", s_game_id);
    int n = 0;
    for (; checked && n < max_checked && n < s_nchecked; ++n) checked[n] = uint32_t(s_checked[n]);
    if (checked_out) *checked_out = n;
    if (last_crc) *last_crc = s_last_crc;
    if (last_file_found) *last_file_found = s_last_file_found;
}

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* regions, uint32_t* revalidations) {
    if (loads) *loads = uint32_t(s_ndlls);
    if (invalidations) *invalidations = uint32_t(s_invalidations);
    if (unregistered) *unregistered = 0;
    if (disp_native) *disp_native = s_disp_native;
    if (disp_interp) *disp_interp = s_disp_interp;
    if (stale_blocked) *stale_blocked = s_stale_blocked;
    if (last_write_pc) *last_write_pc = s_last_write_pc;
    if (last_write_addr) *last_write_addr = s_last_write_addr;
    if (last_write_size) *last_write_size = s_last_write_size;
    if (regions) *regions = loader_reloads();
    if (revalidations) *revalidations = uint32_t(s_revalidations);
}

void overlay_loader_reset_for_tests() {
    candidates_reset();
    set_aside_forget();
    s_cache_idx_count = 0;
    s_lazy_man_n = 0;
    s_active = 0;
    s_native_exec = 1;
    s_load_freeze = 0;
    s_diff_mode = 0;
    s_diff_addr = 0;
    if (s_shadow_reset) s_shadow_reset();
    overlay_fp_reset_for_tests();
    s_native_inprogress.store(0);
    s_active_depth = 0;
    s_disp_native = s_disp_interp = s_gen_fastpath = s_rehashes = s_rehash_miss = s_revalidations = 0;
    s_invalidations = s_stale_blocked = s_selfmod = s_would_run_native = s_diffgate_interp = s_native_calls_total = 0;
    s_bad_entry_count = 0;
    g_native_bad_entry = 0;
    miss_cache_clear();
    s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_nring_pos = 0;
    s_nring_seq = 0;
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    s_cps_probe_armed = false;
    s_suppress_irq = 0;
    s_irq_ratelimit = s_irq_budget_cycles = 0;
    s_irq_last_check_cycle = -1;
    s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = 0;
    s_irq_callcount = s_irq_suppressed = 0;
    s_ci_skip_unit = s_ci_skip_supp = s_ci_skip_none = s_ci_skip_sr = s_ci_skip_deliv = s_ci_enter = 0;
    s_unit_defer = -1;
    s_last_write_addr = s_last_write_pc = s_last_write_size = 0;
    s_loads = 0;
    g_overlay_flush_pending_cycles = nullptr;
    g_call_unit_depth = 0;
}
