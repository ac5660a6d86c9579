#include "devices/devices_core_hooks.h"

#include "core/device_ports.h"
#include "core/device_table.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/pgxp.h"
#include "devices/sio.h"
#include "devices/spu.h"

namespace {
void cdrom_sector_view(CdromSectorView* out) {
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    *out = {snap.last_lba, snap.last_size, snap.read_size, snap.read_pos, snap.last_mode, snap.mode};
}
}  // namespace

void devices_register_core_hooks() {
    g_cdrom_ports = {cdrom_read, cdrom_write, cdrom_dma_ready, cdrom_dma_read, cdrom_dma_sector_word_count,
                     cdrom_get_setloc_lba, cdrom_sector_view};
    g_mdec_ports = {mdec_read, mdec_write, mdec_dma_write_ready, mdec_dma_read_ready, mdec_dma_write_word,
                    mdec_dma_write_words, mdec_dma_read_word, mdec_debug_dma_in_start, mdec_debug_dma_out_start,
                    mdec_debug_dma_in_end, mdec_debug_dma_out_end};
    g_sio_ports = {sio_read, sio_write, sio_tick, sio_get_seq, sio_card_protocol_active,
                   sio_card_should_hold_imask_bit7, sio_card_handoff_on_imask};
    g_spu_ports = {spu_read, spu_write, spu_ctrl_read, spu_dma_write, spu_dma_read};
    g_cop2_ports = {gte_execute, gte_read_data, gte_read_ctrl, gte_write_data, gte_write_ctrl,
                    gte_precision_store_word, psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                    psx_pgxp_cop2};

    psx_register_device(kDevCdrom, {"cdrom", cdrom_advance, [] { return cdrom_cycles_to_irq(kPsxNoEvent); },
                                    cdrom_cycles_to_irq, cdrom_cycles_to_irq, cdrom_snapshot_bytes,
                                    cdrom_snapshot_write, cdrom_snapshot_read});
    psx_register_device(kDevSio, {"sio", sio_advance, [] { return sio_cycles_to_irq(kPsxNoEvent); },
                                  sio_cycles_to_irq, sio_cycles_to_irq, sio_snapshot_bytes, sio_snapshot_write,
                                  sio_snapshot_read});
    psx_register_device(
        kDevSpu,
        {"spu", [](uint32_t) { psx_spu_sample_event_service(); }, psx_spu_sample_event_cycles_to_next, nullptr,
         [](uint32_t mask) { return (mask & (1u << PSX_IRQ_SPU)) ? psx_spu_sample_event_cycles_to_next() : kPsxNoEvent; },
         spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read});
    psx_register_device(kDevMdec, {"mdec", nullptr, nullptr, nullptr, nullptr, mdec_snapshot_bytes,
                                   mdec_snapshot_write, mdec_snapshot_read});

    g_psx_check_pump = sio_zeq_card_unstick_pump;
    g_fntrace_hooks.game_started_cdrom = cdrom_notify_game_started;
}
