#pragma once
// The devices' entries in core: their rows in the device table, the ports the bus, the DMA
// channels, the interrupt controller and the interpreter reach them through, the CD-ROM's notice
// of the game's start and the game's card-driver rules (sio_game_hooks_register).
#include "core/device_ports.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"

// The devices' functions as core's ports; inline, so that stand-ins of the same names fill them too.
inline CdromPorts cdrom_core_ports(void (*sector_view)(CdromSectorView* out)) {
    return {.read = cdrom_read,
            .write = cdrom_write,
            .dma_ready = cdrom_dma_ready,
            .dma_read = cdrom_dma_read,
            .dma_sector_word_count = cdrom_dma_sector_word_count,
            .setloc_lba = cdrom_get_setloc_lba,
            .sector_view = sector_view};
}
inline MdecPorts mdec_core_ports() {
    return {.read = mdec_read,
            .write = mdec_write,
            .dma_write_ready = mdec_dma_write_ready,
            .dma_read_ready = mdec_dma_read_ready,
            .dma_write_word = mdec_dma_write_word,
            .dma_write_words = mdec_dma_write_words,
            .dma_read_word = mdec_dma_read_word,
            .debug_in_start = mdec_debug_dma_in_start,
            .debug_out_start = mdec_debug_dma_out_start,
            .debug_in_end = mdec_debug_dma_in_end,
            .debug_out_end = mdec_debug_dma_out_end};
}
inline SioPorts sio_core_ports() {
    return {.read = sio_read,
            .write = sio_write,
            .tick = sio_tick,
            .tick_quiet = sio_tick_quiet,
            .seq = sio_seq_count(),
            .stat_read_quiet = sio_stat_read_quiet,
            .card_protocol_active = sio_card_protocol_active,
            .card_hold_imask_bit7 = sio_card_should_hold_imask_bit7,
            .card_handoff_on_imask = sio_card_handoff_on_imask};
}
inline SpuPorts spu_core_ports() {
    return {.read = spu_read,
            .write = spu_write,
            .ctrl_read = spu_ctrl_read,
            .dma_write = spu_dma_write,
            .dma_read = spu_dma_read};
}

void devices_register_hooks();
