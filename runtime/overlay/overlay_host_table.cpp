// The host callback table handed to every shard, the four operations of it that the loader
// provides itself (the out-of-shard call, the filtered interrupt checks, the bad-entry report),
// the loader's switches and its start-up. Kept apart from dispatch so that code which only
// offers PCs to the loader does not pull in every host operation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_loader_internal.h"

namespace ovl {

// Zeroed at start, so a table slot taken from here is null until overlay_loader_set_host_ops
// supplies it.
static OverlayHostOps s_host_ops;

static bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}
// Unlike env_on this accepts "0", which the numeric settings need: zero is a value there, not a
// way of saying off.
static bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A variable that is absent leaves its setting as it was, so this does not reset the switches to
// defaults.
void dispatch_read_env() {
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        int added = 0;
        const char* p = v;
        while (*p) {
            while (*p == ',' || *p == ' ' || *p == '\t') ++p;
            if (!*p) break;
            char* end = nullptr;
            // Base 0 takes 0x-prefixed hex, decimal, and octal after a leading zero: "010" is 8.
            const unsigned long x = std::strtoul(p, &end, 0);
            if (end == p) {
                // Nothing was parsed at this character. Stepping over it keeps the loop moving
                // through junk text instead of spinning on it.
                ++p;
                continue;
            }
            p = end;
            if (x == 0) continue;
            // A null list is passed just to get the current count; the entry counts as added if
            // the add returns a higher one.
            const int before = overlay_loader_native_block_list(nullptr, 0);
            if (overlay_loader_native_block_add(uint32_t(x)) > before) ++added;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_loader.native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins over a rate limit when both variables are set. A rate of 0 is what
    // ci_filtered reads as "let no check through".
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        g_loader.suppress_irq = 1;
        g_loader.irq_ratelimit = 0;
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_set("PSX_OVERLAY_IRQ_RATELIMIT")) {
        uint32_t n = uint32_t(std::strtoul(std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"), nullptr, 10));
        // Zero would turn the rate limit into full suppression, so it is raised to 1, which lets
        // every call pass this gate.
        if (n == 0) n = 1;
        g_loader.suppress_irq = 1;
        g_loader.irq_ratelimit = n;
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (env_set("PSX_OVERLAY_IRQ_BUDGET")) {
        g_loader.irq_budget_cycles = uint32_t(std::strtoul(std::getenv("PSX_OVERLAY_IRQ_BUDGET"), nullptr, 10));
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", g_loader.irq_budget_cycles);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        g_loader.irq_suppress_cdrom_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_loader.irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_loader.irq_post_dispatch_pump = 1;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        g_loader.diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (env_set("PSX_OVERLAY_DIFF_ADDR")) {
        g_loader.diff_addr = uint32_t(std::strtoul(std::getenv("PSX_OVERLAY_DIFF_ADDR"), nullptr, 0));
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_loader.diff_addr);
    }
}

// The slot numbers are a contract with the shards: load_one_dll passes this array to each shard's
// overlay_init, so an entry cannot be moved without changing the shards' side as well.
void overlay_fill_callbacks() {
    void** t = g_loader.callbacks;
    t[0] = reinterpret_cast<void*>(&overlay_dispatch_call_probed);
    t[1] = reinterpret_cast<void*>(&overlay_ci_wrapper);
    t[2] = reinterpret_cast<void*>(&overlay_ci_at_wrapper);
    t[3] = reinterpret_cast<void*>(static_cast<void (*)(uint32_t)>(&psx_advance_cycles));
    t[4] = reinterpret_cast<void*>(s_host_ops.gte_execute);
    t[5] = reinterpret_cast<void*>(&psx_syscall);
    t[6] = reinterpret_cast<void*>(&psx_unknown_dispatch);
    t[7] = nullptr;
    t[8] = reinterpret_cast<void*>(&psx_restore_state_escape);
    // Slots 9 to 11 hold the addresses of variables, not of functions, so a shard works on the
    // runtime's own bail state through them.
    t[9] = &g_psx_call_bail;
    t[10] = &g_psx_bail_first;
    t[11] = &g_psx_bail_resolved;
    t[12] = reinterpret_cast<void*>(s_host_ops.psx_ws_backdrop_x);
    t[13] = reinterpret_cast<void*>(s_host_ops.psx_ws_x_margin);
    t[14] = reinterpret_cast<void*>(s_host_ops.psx_ws_sprite_tag);
    t[15] = reinterpret_cast<void*>(s_host_ops.psx_ws_backdrop_value);
    t[16] = reinterpret_cast<void*>(&psx_native_bad_entry);
    t[17] = reinterpret_cast<void*>(&psx_cyc_load_word_slow);
    t[18] = reinterpret_cast<void*>(&psx_cyc_load_half_slow);
    t[19] = reinterpret_cast<void*>(&psx_cyc_load_byte);
    t[20] = reinterpret_cast<void*>(&psx_cyc_lwc2_read);
    t[21] = reinterpret_cast<void*>(&psx_icache_fetch_fn);
    t[22] = reinterpret_cast<void*>(&psx_muldiv_set);
    t[23] = reinterpret_cast<void*>(&psx_muldiv_stall);
    t[24] = reinterpret_cast<void*>(&psx_mult_latency_s);
    t[25] = reinterpret_cast<void*>(&psx_mult_latency_u);
    t[26] = reinterpret_cast<void*>(&psx_gte_stall);
    t[27] = reinterpret_cast<void*>(&psx_gte_read);
    t[28] = reinterpret_cast<void*>(&psx_slice_block_impl);
    t[29] = reinterpret_cast<void*>(s_host_ops.gte_read_data);
    t[30] = reinterpret_cast<void*>(s_host_ops.gte_read_ctrl);
    t[31] = reinterpret_cast<void*>(s_host_ops.gte_write_data);
    t[32] = reinterpret_cast<void*>(s_host_ops.gte_write_ctrl);
    t[33] = reinterpret_cast<void*>(&psx_rfe_mark_escape);
    t[34] = reinterpret_cast<void*>(s_host_ops.psx_ws_player_x_bound);
    t[35] = reinterpret_cast<void*>(s_host_ops.gte_precision_store_word);
    t[36] = reinterpret_cast<void*>(s_host_ops.psx_ws_depth_bound);
    t[37] = reinterpret_cast<void*>(s_host_ops.psx_ws_plane_nx);
    t[38] = reinterpret_cast<void*>(s_host_ops.psx_ws_xclip_bound);
    t[39] = reinterpret_cast<void*>(s_host_ops.psx_ws_cull_keep_result);
    t[40] = reinterpret_cast<void*>(s_host_ops.psx_ws_aspect_cone_result);
    t[41] = reinterpret_cast<void*>(s_host_ops.psx_ws_angle_widen);
    t[42] = reinterpret_cast<void*>(&psx_game_text_native_ok);
    t[43] = const_cast<PgxpHooks*>(s_host_ops.pgxp_hooks_table);
}

}  // namespace ovl

using namespace ovl;

void overlay_loader_set_host_ops(const OverlayHostOps& ops) {
    s_host_ops = ops;
    // Before start-up keeping the copy is enough, since overlay_loader_init fills the table; once
    // active the table is refilled in place.
    if (g_loader.active) overlay_fill_callbacks();
}
const void* const* overlay_host_callbacks() { return g_loader.callbacks; }

// The order matters. The callback table is filled before resident shards load, because loading
// hands it to them, and the cache is scanned first because the preload walks the rows of the cache
// index. The active flag goes up last, so a rescan or a publication is turned away until start-up
// is done. A second call while active keeps the candidates already registered.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    // The range index's list heads start empty (-1), not at link 0: a zeroed table would send
    // every range lookup round link 0 for ever.
    if (!g_loader.active) candidates_reset();
    g_loader.hot_counting = env_on("PSX_RUNTIME_PERF_DIAG");
    dispatch_reset_tables();
    std::snprintf(g_loader.cache_root, sizeof g_loader.cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(g_loader.game_id, sizeof g_loader.game_id, "%s", game_id ? game_id : "");
    g_loader.config_hash = config_hash;
    g_loader.cache_root_canon[0] = 0;
    // State 0 means the canonical root has not been worked out yet, so a new root is not judged by
    // the old one's result.
    g_loader.cache_root_canon_state = 0;
    overlay_fill_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    shadow_install();
    ds_init(cache_root, game_id);
    dispatch_read_env();
    g_loader.active = 1;
}

void overlay_loader_rescan() {
    if (!g_loader.active || g_loader.load_freeze || overlay_netplay_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    advance_loader_gen();
    // Forgetting the checked regions goes with the rescan: what was noted for them predates the
    // shards just found.
    g_loader.nchecked = 0;
}

// ---- host operations of the table ----

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(cpu, target, ret, 0);
    // The previous phase is saved and put back, not set to a fixed value, because these calls can
    // nest inside one another.
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}

// The gates run in order and a check stopped by one skips the rest. So a check dropped by the
// shadow run does not advance the rate-limit counter, and one dropped by the CD-ROM gate does not
// move the budget's base cycle.
static bool ci_filtered() {
    if (g_call_unit_depth > 0) {
        ++g_loader.ci_skip_unit;
        return true;
    }
    bool supp = g_loader.shadow_running != 0;
    // With a rate of 4, calls 1 to 3 are dropped and call 4 passes, then call 8. A rate of 0 drops
    // them all, and the test for it comes first so that the modulo never divides by zero.
    if (!supp && g_loader.suppress_irq) supp = g_loader.irq_ratelimit == 0 || (++g_loader.irq_callcount % g_loader.irq_ratelimit) != 0;
    // Applies when bit 2 is the sole pending and enabled source; a value of 5 still goes through.
    if (!supp && g_loader.irq_suppress_cdrom_only && (i_stat & i_mask) == 4) supp = true;
    if (!supp && g_loader.irq_budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        // A negative last cycle means no check has passed yet, so the first one does. With a
        // budget of 1000 and a last check at 5000, cycle 5999 is dropped and 6000 passes and
        // becomes the new base, even if ci_deliverable then turns it down.
        if (g_loader.irq_last_check_cycle >= 0 && now - uint64_t(g_loader.irq_last_check_cycle) < g_loader.irq_budget_cycles)
            supp = true;
        else
            g_loader.irq_last_check_cycle = int64_t(now);
    }
    if (supp) {
        ++g_loader.ci_skip_supp;
        ++g_loader.irq_suppressed;
        return true;
    }
    return false;
}

static int ci_deliverable(CPUState* cpu) {
    if ((i_stat & i_mask) == 0) {
        ++g_loader.ci_skip_none;
        return 0;
    }
    // Bit 0 is the current interrupt enable and bit 10 the mask for the hardware interrupt line;
    // both must be set for the CPU to take the interrupt.
    if ((cpu->cop0[COP0_SR] & 0x401) != 0x401) {
        ++g_loader.ci_skip_sr;
        return 0;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++g_loader.ci_skip_deliv;
        return 0;
    }
    ++g_loader.ci_enter;
    return 1;
}

void overlay_ci_wrapper(CPUState* cpu) {
    if (ci_filtered() || !ci_deliverable(cpu)) return;
    const bool hide = g_loader.irq_defer_cdrom && (i_stat & 4);
    // The CD-ROM request is hidden during the call and put back after it, so it stays pending.
    // Putting it back with an OR keeps whatever changes the call made to the other bits.
    if (hide) i_stat &= ~4u;
    psx_check_interrupts(cpu);
    if (hide) i_stat |= 4u;
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
    if (ci_filtered() || !ci_deliverable(cpu)) return;
    const bool hide = g_loader.irq_defer_cdrom && (i_stat & 4);
    // True when the resume address is the return address in r[31], compared without segment bits:
    // 0x80012340 and 0x00012340 count as equal.
    bool quiet = ((resume_pc ^ cpu->r[31]) & 0x1FFFFFFF) == 0;
    // The innermost active candidate is at depth - 1, so the depth test also keeps the index from
    // going negative.
    if (!quiet && g_loader.active_depth > 0) quiet = cand_holds(g_loader.active_stack[g_loader.active_depth - 1], resume_pc & 0x1FFFFFFF);
    if (hide) i_stat &= ~4u;
    // A counter rather than a flag, so that a nested delivery does not end the outer one's
    // suppression.
    if (quiet) ++g_idle_note_suppress;
    psx_check_interrupts_at(cpu, resume_pc);
    if (quiet) --g_idle_note_suppress;
    if (hide) i_stat |= 4u;
}

// The count covers every report, but the owner and PC are those of the latest one. The flag is
// raised for other code to act on; nothing is dispatched from here.
void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    ++g_loader.bad_entry_count;
    g_loader.bad_owner = owner;
    g_loader.bad_pc = pc;
    g_native_bad_entry = 1;
}

void overlay_loader_set_irq_suppress(int on, uint32_t rate) {
    g_loader.suppress_irq = on ? 1 : 0;
    g_loader.irq_ratelimit = rate;
    // Restarting the call counter makes the new rate count from here: with a rate of 4 the fourth
    // call from now is the first to pass.
    g_loader.irq_callcount = 0;
    g_loader.irq_suppressed = 0;
}
OverlayIrqSuppress overlay_loader_irq_suppress() {
    return {g_loader.suppress_irq, g_loader.irq_ratelimit, g_loader.irq_suppressed};
}
// Each output pointer may be null, and a null one is skipped.
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed) {
    const OverlayIrqSuppress q = overlay_loader_irq_suppress();
    if (on) *on = q.on;
    if (rate) *rate = q.rate;
    if (suppressed) *suppressed = q.suppressed;
}
// Every wrapper call adds to exactly one of these six tallies, so their sum is the number of
// checks made and the first five say why a check went no further.
OverlayCiSkipDiag overlay_loader_get_ci_skip_diag() {
    return {g_loader.ci_skip_unit, g_loader.ci_skip_supp,  g_loader.ci_skip_none,
            g_loader.ci_skip_sr,   g_loader.ci_skip_deliv, g_loader.ci_enter};
}
