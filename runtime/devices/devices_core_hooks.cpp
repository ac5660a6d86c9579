/*
 * Connects the CD-ROM, MDEC, SIO, SPU and GTE to core from one registration call. Port tables
 * carry direct accesses such as register reads and DMA words, while device-table rows carry timing
 * and snapshot functions. The GTE gets ports but no row here, since it is reached as a
 * coprocessor. Two single hooks at the end complete the wiring, and code that goes through these
 * tables needs this call to have run first.
 */
#include "devices/devices_core_hooks.h"

#include "core/device_table.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "devices/sio_game_hooks.h"

namespace {
// Narrows the CD-ROM's debug snapshot to the six fields core's view holds. The initialiser is
// positional, so its order must match the member order of CdromSectorView.
void cdrom_sector_view(CdromSectorView* out) {
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    *out = {snap.last_lba, snap.last_size, snap.read_size, snap.read_pos, snap.last_mode, snap.mode};
}
}  // namespace

void devices_register_hooks() {
    sio_game_hooks_register();
    g_cdrom_ports = cdrom_core_ports(cdrom_sector_view);
    g_mdec_ports = mdec_core_ports();
    g_sio_ports = sio_core_ports();
    g_spu_ports = spu_core_ports();
    g_cop2_ports = {.execute = gte_execute,
                    .read_data = gte_read_data,
                    .read_ctrl = gte_read_ctrl,
                    .write_data = gte_write_data,
                    .write_ctrl = gte_write_ctrl,
                    .precision_store_word = gte_precision_store_word,
                    .pgxp_load = psx_pgxp_load,
                    .pgxp_store = psx_pgxp_store,
                    .pgxp_alu = psx_pgxp_alu,
                    .pgxp_muldiv = psx_pgxp_muldiv,
                    .pgxp_cop2 = psx_pgxp_cop2};

    // One function answers the three timing queries; the event query takes no argument, so a
    // lambda supplies kPsxNoEvent.
    psx_register_device(kDevCdrom, {.name = "cdrom",
                                    .advance = cdrom_advance,
                                    .cycles_to_event = [] { return cdrom_cycles_to_irq(kPsxNoEvent); },
                                    .cycles_to_irq = cdrom_cycles_to_irq,
                                    .cycles_to_deliverable_irq = cdrom_cycles_to_irq,
                                    .snapshot_bytes = cdrom_snapshot_bytes,
                                    .snapshot_write = cdrom_snapshot_write,
                                    .snapshot_read = cdrom_snapshot_read,
                                    .steady = cdrom_advance_steady});
    psx_register_device(kDevSio, {.name = "sio",
                                  .advance = sio_advance,
                                  .cycles_to_event = [] { return sio_cycles_to_irq(kPsxNoEvent); },
                                  .cycles_to_irq = sio_cycles_to_irq,
                                  .cycles_to_deliverable_irq = sio_cycles_to_irq,
                                  .snapshot_bytes = sio_snapshot_bytes,
                                  .snapshot_write = sio_snapshot_write,
                                  .snapshot_read = sio_snapshot_read});
    // The SPU row is driven by sample events: its advance ignores the elapsed cycle count it is
    // handed and services the event instead.
    psx_register_device(kDevSpu, {.name = "spu",
                                  .advance = [](uint32_t) { psx_spu_sample_event_service(); },
                                  .cycles_to_event = psx_spu_sample_event_cycles_to_next,
                                  .cycles_to_deliverable_irq =
                                      [](uint32_t mask) {
                                          // With the SPU bit clear in the mask the interrupt
                                          // cannot be delivered, so the answer is kPsxNoEvent;
                                          // with it set, the next sample event is the earliest
                                          // chance.
                                          return (mask & (1u << PSX_IRQ_SPU)) ? psx_spu_sample_event_cycles_to_next()
                                                                             : kPsxNoEvent;
                                      },
                                  .snapshot_bytes = spu_snapshot_bytes,
                                  .snapshot_write = spu_snapshot_write,
                                  .snapshot_read = spu_snapshot_read});
    // The MDEC gives only snapshot functions; its timing entries keep their defaults.
    psx_register_device(kDevMdec, {.name = "mdec",
                                   .snapshot_bytes = mdec_snapshot_bytes,
                                   .snapshot_write = mdec_snapshot_write,
                                   .snapshot_read = mdec_snapshot_read});

    g_psx_check_pump = sio_zeq_card_unstick_pump;
    g_fntrace_hooks.game_started_cdrom = cdrom_notify_game_started;
}
