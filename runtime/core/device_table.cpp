#include "core/device_table.h"

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"

PsxDevice g_psx_devices[kDevCount] = {
    {"vblank", interrupts_advance_cycles, interrupts_cycles_to_vblank_event,
     [](uint32_t mask) { return (mask & (1u << PSX_IRQ_VBLANK)) ? interrupts_cycles_to_vblank() : kPsxNoEvent; },
     [](uint32_t) { return interrupts_cycles_to_vblank(); }, interrupts_snapshot_bytes, interrupts_snapshot_write,
     interrupts_snapshot_read, nullptr},
    {"timers", timers_advance, [] { return timers_cycles_to_irq(kPsxNoEvent); }, timers_cycles_to_irq,
     timers_cycles_to_irq, timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read, nullptr},
    {"cdrom", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dma", dma_advance, dma_cycles_to_internal_event, dma_cycles_to_irq, dma_cycles_to_deliverable_irq,
     dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read, nullptr},
    {"sio", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"spu", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"gpu", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mdec", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void psx_register_device(PsxDeviceId id, const PsxDevice& row) {
    g_psx_devices[id] = row;
    psx_devices_reschedule();
}
