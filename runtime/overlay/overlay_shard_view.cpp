#include "overlay/overlay_shard_view.h"

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "overlay/overlay_loader_internal.h"

using namespace ovl;

uint32_t overlay_shard_quiet(const CPUState*) {
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    // The conditions of the interpreter's fast RAM loads and plain batched charges.
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service | g_ls_mode | g_ds_recording |
         (g_psx_load_delay ^ 1)) != 0 ||
        g_psx_cyc_local_acc != nullptr || dma_walk_reads_ahead())
        return 0;
    // Inside a call unit every check is skipped; outside one, only with no switch that counts or
    // times the checks and nothing pending and enabled.
    if (g_call_unit_depth <= 0 &&
        ((s_shadow_running | s_suppress_irq) != 0 || s_irq_budget_cycles != 0 || (i_stat & i_mask) != 0))
        return 0;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (now >= psx_next_service_cycle) return 0;
    const uint64_t left = psx_next_service_cycle - now;
    return left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
}

void overlay_shard_settle(uint32_t cycles, uint32_t quiet_checks) {
    if (quiet_checks) {
        if (g_call_unit_depth > 0)
            s_ci_skip_unit += quiet_checks;
        else
            s_ci_skip_none += quiet_checks;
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
    static const OverlayShardView v = {kOverlayShardViewVersion, sizeof(OverlayShardView), g_psx_ram, g_psx_icache_tv,
                                       &overlay_shard_quiet,     &overlay_shard_settle,    &load_word, &load_half};
    return &v;
}
