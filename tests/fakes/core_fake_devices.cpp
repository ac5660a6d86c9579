/*
 * Stands in for the devices on both routes by which the core reaches them: the port tables for
 * register access and the device table for time and interrupts. Answers come from g_fake_dev, and
 * what the core does is counted there or noted in the shared ordered log. core_fake_devices_reset
 * must run before a test, as it installs the tables and clears earlier answers. The SPU's event
 * timing is the exception: its table entry calls the psx_spu_sample_event functions instead of a
 * settable answer.
 */
#include "core_fake_devices.h"

#include "core/device_table.h"
#include "core/interrupts.h"
#include "devices/devices_core_hooks.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"

CoreFakeDevices g_fake_dev;

void core_fake_devices_reset() {
    g_fake_dev = CoreFakeDevices{};
    // Zero, as left by the line above, would report an interrupt due at once; the largest count
    // keeps both devices far from any event until a test says otherwise.
    g_fake_dev.sio_cycles = 0xFFFFFFFFu;
    g_fake_dev.cdrom_cycles = 0xFFFFFFFFu;
    g_core_fake_log.clear();
    // Logging starts off, so a test that checks order must switch it on after the reset.
    g_core_fake_log_on = false;
    // The stand-ins take the devices' places in core's ports and device table.
    g_cdrom_ports = cdrom_core_ports([](CdromSectorView* out) { *out = CdromSectorView{}; });
    g_mdec_ports = mdec_core_ports();
    g_sio_ports = sio_core_ports();
    g_spu_ports = spu_core_ports();
    // Each timing query ends in cdrom_cycles_to_irq, so cdrom_queries counts them whichever slot
    // the core uses. The last slot inverts the knob: cdrom_unsteady = 0 answers 1, and any other
    // value answers 0.
    psx_register_device(kDevCdrom, {"cdrom", cdrom_advance, [] { return cdrom_cycles_to_irq(kPsxNoEvent); },
                                    cdrom_cycles_to_irq, cdrom_cycles_to_irq, nullptr, nullptr, nullptr,
                                    [] {
                                        ++g_fake_dev.cdrom_steady_asks;
                                        return g_fake_dev.cdrom_unsteady ? 0 : 1;
                                    }});
    // Unlike the CD-ROM, this entry has no steady verb; its slot is null.
    psx_register_device(kDevSio, {"sio", sio_advance, [] { return sio_cycles_to_irq(kPsxNoEvent); },
                                  sio_cycles_to_irq, sio_cycles_to_irq, nullptr, nullptr, nullptr, nullptr});
    // Advancing ignores the cycle count and just runs the sample event service. The masked query
    // reports a time only when the SPU's bit is set in the mask; otherwise it answers kPsxNoEvent.
    psx_register_device(
        kDevSpu,
        {"spu", [](uint32_t) { psx_spu_sample_event_service(); }, psx_spu_sample_event_cycles_to_next, nullptr,
         [](uint32_t mask) { return (mask & (1u << PSX_IRQ_SPU)) ? psx_spu_sample_event_cycles_to_next() : kPsxNoEvent; },
         nullptr, nullptr, nullptr, nullptr});
}

void sio_init() {}
uint32_t sio_read(uint32_t a) {
    core_fake_note("sio_read %08X", a);
    return g_fake_dev.sio_value;
}
void sio_write(uint32_t a, uint32_t v) {
    core_fake_note("sio_write %08X %X", a, v);
    // All four devices' write functions share this pair, so it holds just the latest write; only
    // the log tells which device received it.
    g_fake_dev.last_write_addr = a;
    g_fake_dev.last_write_value = v;
}
void sio_tick(int n) {
    // Only zero-length ticks are counted; other lengths appear in the log alone.
    if (n == 0) ++g_fake_dev.sio_ticks0;
    core_fake_note("sio_tick %d", n);
}
void sio_advance(uint32_t n) {
    // The total is 64 bits wide, so long runs do not wrap, and it grows even while the log is off.
    g_fake_dev.sio_advanced += static_cast<uint64_t>(n);
    core_fake_note("sio_advance %d", n);
}
uint32_t sio_cycles_to_irq(uint32_t) { return g_fake_dev.sio_cycles; }
int sio_get_seq() { return static_cast<int>(g_fake_dev.sio_seq); }
// Hands out the address of the live field, so a caller that keeps the pointer sees a new sio_seq
// at once. The reset assigns in place, which keeps the pointer valid.
const uint32_t* sio_seq_count() { return &g_fake_dev.sio_seq; }
int sio_stat_read_quiet() { return g_fake_dev.sio_stat_quiet; }
int sio_tick_quiet() { return g_fake_dev.sio_stat_quiet; }
int sio_card_protocol_active() { return g_fake_dev.card_active; }
int sio_card_should_hold_imask_bit7() { return g_fake_dev.hold_bit7; }
void sio_card_handoff_on_imask(uint32_t o, uint32_t n) {
    g_fake_dev.handoff_old = o;
    g_fake_dev.handoff_new = n;
}
void sio_zeq_card_unstick_pump() {}

uint32_t cdrom_read(uint32_t a) {
    core_fake_note("cdrom_read %08X", a);
    return g_fake_dev.cdrom_value;
}
void cdrom_write(uint32_t a, uint32_t v) {
    core_fake_note("cdrom_write %08X %X", a, v);
    g_fake_dev.last_write_addr = a;
    g_fake_dev.last_write_value = v;
}
uint32_t cdrom_cycles_to_irq(uint32_t) {
    ++g_fake_dev.cdrom_queries;
    return g_fake_dev.cdrom_cycles;
}
void cdrom_advance(uint32_t n) {
    g_fake_dev.cdrom_advanced += n;
    core_fake_note("cdrom_advance %u", n);
}

uint16_t spu_read(uint32_t a) {
    core_fake_note("spu_read %08X", a);
    // Only the low 16 bits survive: spu_value 0x12345 reads as 0x2345.
    return static_cast<uint16_t>(g_fake_dev.spu_value);
}
void spu_write(uint32_t a, uint32_t v) {
    core_fake_note("spu_write %08X %X", a, v);
    g_fake_dev.last_write_addr = a;
    g_fake_dev.last_write_value = v;
}
uint16_t spu_ctrl_read() {
    core_fake_note("spu_ctrl_read");
    return g_fake_dev.spucnt;
}

uint32_t mdec_read(uint32_t a) {
    core_fake_note("mdec_read %08X", a);
    return g_fake_dev.mdec_value;
}
void mdec_write(uint32_t a, uint32_t v) {
    core_fake_note("mdec_write %08X %X", a, v);
    g_fake_dev.last_write_addr = a;
    g_fake_dev.last_write_value = v;
}

// DMA sides of the devices: idle, nothing to move.
int cdrom_dma_ready() { return 0; }
uint32_t cdrom_dma_read() { return 0; }
int cdrom_dma_sector_word_count() { return 512; }
// Zero could be a real sector number; -1 cannot.
int cdrom_get_setloc_lba() { return -1; }
void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out) *out = CdromDebugSnapshot{};
}
int mdec_dma_write_ready() { return 0; }
int mdec_dma_read_ready() { return 0; }
void mdec_dma_write_word(uint32_t) {}
// Reports no words taken, in line with the ready query above that answers 0.
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
uint32_t mdec_dma_read_word() { return 0; }
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t) {}
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read() { return 0; }
void cdrom_notify_game_started() {}
