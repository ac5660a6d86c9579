#include "devices/devices_core_hooks.h"

#include "core/device_table.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "devices/gte.h"
#include "devices/pgxp.h"

namespace {
void cdrom_sector_view(CdromSectorView* out) {
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    *out = {snap.last_lba, snap.last_size, snap.read_size, snap.read_pos, snap.last_mode, snap.mode};
}
}  // namespace

void devices_register_core_hooks() {
    g_cdrom_ports = cdrom_core_ports(cdrom_sector_view);
    g_mdec_ports = mdec_core_ports();
    g_sio_ports = sio_core_ports();
    g_spu_ports = spu_core_ports();
    g_cop2_ports = {gte_execute, gte_read_data, gte_read_ctrl, gte_write_data, gte_write_ctrl,
                    gte_precision_store_word, psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                    psx_pgxp_cop2};

    psx_register_device(kDevCdrom, {"cdrom", cdrom_advance, [] { return cdrom_cycles_to_irq(kPsxNoEvent); },
                                    cdrom_cycles_to_irq, cdrom_cycles_to_irq, cdrom_snapshot_bytes,
                                    cdrom_snapshot_write, cdrom_snapshot_read, cdrom_advance_steady});
    psx_register_device(kDevSio, {"sio", sio_advance, [] { return sio_cycles_to_irq(kPsxNoEvent); },
                                  sio_cycles_to_irq, sio_cycles_to_irq, sio_snapshot_bytes, sio_snapshot_write,
                                  sio_snapshot_read, nullptr});
    psx_register_device(
        kDevSpu,
        {"spu", [](uint32_t) { psx_spu_sample_event_service(); }, psx_spu_sample_event_cycles_to_next, nullptr,
         [](uint32_t mask) { return (mask & (1u << PSX_IRQ_SPU)) ? psx_spu_sample_event_cycles_to_next() : kPsxNoEvent; },
         spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read, nullptr});
    psx_register_device(kDevMdec, {"mdec", nullptr, nullptr, nullptr, nullptr, mdec_snapshot_bytes,
                                   mdec_snapshot_write, mdec_snapshot_read, nullptr});

    g_psx_check_pump = sio_zeq_card_unstick_pump;
    g_fntrace_hooks.game_started_cdrom = cdrom_notify_game_started;
}
