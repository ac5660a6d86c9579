/*
 * Fills the table through which elapsed time, event horizons and save states reach the devices.
 * Core's own rows are complete from the start; the others carry only a name until registration
 * replaces them.
 */
#include "core/device_table.h"

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"

// The id is the index, so rows must follow PsxDeviceId. With a mask of 0 the vblank's
// cycles_to_irq gives kPsxNoEvent, while its deliverable query still gives the real distance. The
// timers pass kPsxNoEvent as a mask because its bits are all ones, which selects every source.
PsxDevice g_psx_devices[kDevCount] = {
    {.name = "vblank",
     .advance = interrupts_advance_cycles,
     .cycles_to_event = interrupts_cycles_to_vblank_event,
     .cycles_to_irq =
         [](uint32_t mask) { return (mask & (1u << PSX_IRQ_VBLANK)) ? interrupts_cycles_to_vblank() : kPsxNoEvent; },
     .cycles_to_deliverable_irq = [](uint32_t) { return interrupts_cycles_to_vblank(); },
     .snapshot_bytes = interrupts_snapshot_bytes,
     .snapshot_write = interrupts_snapshot_write,
     .snapshot_read = interrupts_snapshot_read},
    {.name = "timers",
     .advance = timers_advance,
     .cycles_to_event = [] { return timers_cycles_to_irq(kPsxNoEvent); },
     .cycles_to_irq = timers_cycles_to_irq,
     .cycles_to_deliverable_irq = timers_cycles_to_irq,
     .snapshot_bytes = timers_snapshot_bytes,
     .snapshot_write = timers_snapshot_write,
     .snapshot_read = timers_snapshot_read},
    {.name = "cdrom"},
    {.name = "dma",
     .advance = dma_advance,
     .cycles_to_event = dma_cycles_to_internal_event,
     .cycles_to_irq = dma_cycles_to_irq,
     .cycles_to_deliverable_irq = dma_cycles_to_deliverable_irq,
     .snapshot_bytes = dma_snapshot_bytes,
     .snapshot_write = dma_snapshot_write,
     .snapshot_read = dma_snapshot_read},
    {.name = "sio"},
    {.name = "spu"},
    {.name = "gpu"},
    {.name = "mdec"},
};

// The row is replaced whole, so slots the new one omits become null. Rescheduling comes after the
// store because the new row can change the nearest event.
void psx_register_device(PsxDeviceId id, const PsxDevice& row) {
    g_psx_devices[id] = row;
    psx_devices_reschedule();
}
