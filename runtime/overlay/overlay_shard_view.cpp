#include "overlay/overlay_shard_view.h"

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_icache.h"
#include "core/trace_hooks.h"
#include "overlay/overlay_loader_internal.h"

using namespace ovl;

uint32_t overlay_shard_quiet_at(const CPUState*, uint64_t* now_out) {
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    if (g_psx_poll_proof < 0) {
        const long v = psx_env_int("PSX_POLL_PROOF", 0);
        g_psx_poll_proof = v > 0 ? static_cast<int>(v) : 0;
    }
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    *now_out = now;
    // The conditions of the interpreter's fast RAM loads (byte loads read RAM directly only with
    // no DMA moving words, no read watch and no extra poll cycles) and plain batched charges.
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service | g_ls_mode | g_ds_recording |
         (g_psx_load_delay ^ 1) | g_dma_exec_depth | g_ram_read_watch_active | g_psx_poll_proof) != 0 ||
        g_psx_cyc_local_acc != nullptr || dma_walk_reads_ahead())
        return 0;
    // Inside a call unit every check is skipped; outside one, only with no switch that counts or
    // times the checks and nothing pending and enabled.
    if (g_call_unit_depth <= 0 &&
        ((g_loader.shadow_running | g_loader.suppress_irq) != 0 || g_loader.irq_budget_cycles != 0 || (i_stat & i_mask) != 0))
        return 0;
    if (now >= psx_next_service_cycle) return 0;
    const uint64_t left = psx_next_service_cycle - now;
    return left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
}

uint32_t overlay_shard_quiet(const CPUState* cpu) {
    uint64_t now;
    return overlay_shard_quiet_at(cpu, &now);
}

// Page-wide form of the bus's inline store test (psx_store_direct_ok) for every width: ranges
// that reach into the page count as covering it. The pending-cycles flush that test refuses is,
// while a shard runs, that shard's own, and a tool shard holds nothing outside its locals.
int overlay_shard_store_page(const CPUState* cpu, uint32_t off) {
    if (cpu->write32 != psx_write_word || cpu->write16 != psx_write_half || cpu->write8 != psx_write_byte)
        return 0;
    if ((static_cast<uint32_t>(g_ls_mode | g_ds_recording) | g_psx_ram_store_hooks) != 0) return 0;
    if (g_psx_bus_sr && (*g_psx_bus_sr & (1u << 16))) return 0;
    const uint32_t lo = off & 0x1FF000u, hi = lo + 0x1000u, page = lo >> 12, bit = 1u << (page & 31);
    if (lo <= 0xFFFF || g_bus_word_hook_all != 0 || (g_bus_word_hook_off & 0x1FF000u) == lo) return 0;
    if (((g_dirty_ram_exec_page_bitmap[page >> 5] | g_dirty_ram_overlay_watch_bitmap[page >> 5] |
          g_dma_walk_watch_bitmap[page >> 5]) &
         bit) != 0)
        return 0;
    if (g_dirty_ram_text_ref_image && lo < g_dirty_ram_text_ref_hi && hi > g_dirty_ram_text_ref_lo) return 0;
    if (lo < kShellWindowEnd && hi > kShellWindowLo) return 0;
    return 1;
}

void overlay_shard_settle(uint32_t cycles, uint32_t quiet_checks) {
    if (quiet_checks) {
        if (g_call_unit_depth > 0)
            g_loader.ci_skip_unit += quiet_checks;
        else
            g_loader.ci_skip_none += quiet_checks;
    }
    if (cycles) psx_advance_cycles(cycles);
}

static uint32_t load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    return psx_cyc_load_word(cpu, addr, rt, regs);
}
static uint32_t load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs) {
    return psx_cyc_load_half(cpu, addr, rt, regs);
}

const OverlayShardView* overlay_shard_view() {
    static const OverlayShardView v = {kOverlayShardViewVersion,
                                       sizeof(OverlayShardView),
                                       g_psx_ram,
                                       g_psx_icache_tv,
                                       &overlay_shard_quiet,
                                       &overlay_shard_settle,
                                       &load_word,
                                       &load_half,
                                       &overlay_shard_quiet_at,
                                       &overlay_shard_store_page,
                                       &g_guest_store_count};
    return &v;
}
