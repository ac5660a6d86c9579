#pragma once
// The devices' entries in core: their rows in the device table, the ports the bus, the DMA
// channels, the interrupt controller and the interpreter reach them through, and the CD-ROM's
// notice of the game's start.
#include "core/device_ports.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"

// The devices' functions as core's ports; inline, so that stand-ins of the same names fill them too.
inline CdromPorts cdrom_core_ports(void (*sector_view)(CdromSectorView* out)) {
    return {cdrom_read, cdrom_write, cdrom_dma_ready, cdrom_dma_read, cdrom_dma_sector_word_count,
            cdrom_get_setloc_lba, sector_view};
}
inline MdecPorts mdec_core_ports() {
    return {mdec_read, mdec_write, mdec_dma_write_ready, mdec_dma_read_ready, mdec_dma_write_word,
            mdec_dma_write_words, mdec_dma_read_word, mdec_debug_dma_in_start, mdec_debug_dma_out_start,
            mdec_debug_dma_in_end, mdec_debug_dma_out_end};
}
inline SioPorts sio_core_ports() {
    return {sio_read, sio_write, sio_tick, sio_get_seq, sio_card_protocol_active, sio_card_should_hold_imask_bit7,
            sio_card_handoff_on_imask};
}
inline SpuPorts spu_core_ports() { return {spu_read, spu_write, spu_ctrl_read, spu_dma_write, spu_dma_read}; }

void devices_register_core_hooks();
