#pragma once
#include <cstdint>

#include "core_fake_log.h"

// Serial port, CD-ROM, SPU and MDEC stand-ins with settable answers.
struct CoreFakeDevices {
    uint32_t sio_value, cdrom_value, spu_value, mdec_value;
    uint32_t sio_cycles, cdrom_cycles;  // answers of the cycles_to_irq queries
    uint64_t cdrom_queries;             // times the CD-ROM was asked
    int cdrom_unsteady;                 // the CD-ROM's steady verb answers no
    uint64_t cdrom_steady_asks;         // times that verb was asked
    uint16_t spucnt;
    uint32_t sio_seq;
    int card_active, hold_bit7;
    int sio_stat_quiet;  // answer of sio_stat_read_quiet
    uint64_t sio_advanced, cdrom_advanced;  // total cycles advanced
    int sio_ticks0;                         // sio_tick(0) calls
    uint32_t last_write_addr, last_write_value;
    uint32_t handoff_old, handoff_new;
};
extern CoreFakeDevices g_fake_dev;
void core_fake_devices_reset();
