#pragma once
// The device table: every device's own functions under the same verbs, so that the device service,
// the idle skip and the save states walk one list instead of naming each device. A slot a device
// does not have is null and is skipped.
//
// Walks are unrolled at compile time over the constant table, so each call is a direct call. The
// null test of a slot is a plain if: the optimiser folds it, while gcc's -fsanitize=undefined does
// not accept a function address compared with null as a constant expression.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu_snapshot.h"

struct PsxDevice {
    const char* name;
    // Step by cycles; the cycle counter already holds the new time.
    void (*advance)(uint32_t cycles);
    // Cycles to the next internal event: the service must not step past it in one advance.
    uint32_t (*cycles_to_event)();
    // Cycles to the next interrupt raised among the I_MASK-style mask's sources.
    uint32_t (*cycles_to_irq)(uint32_t mask);
    // Cycles to the next event that can end an idle loop under I_MASK: an interrupt that will be
    // delivered, or the vblank (which runs the frontend whatever the mask).
    uint32_t (*cycles_to_deliverable_irq)(uint32_t mask);
    // Snapshot trio; the reader refuses (0) a buffer of the wrong size.
    uint32_t (*snapshot_bytes)();
    void (*snapshot_write)(uint8_t* buf);
    int (*snapshot_read)(const uint8_t* buf, uint32_t size);
};

enum PsxDeviceId : uint8_t {
    kDevVblank,  // interrupt controller: the vblank and the scheduled events
    kDevTimers,
    kDevCdrom,
    kDevDma,
    kDevSio,
    kDevSpu,  // the SPU's 768-cycle sample event
    kDevGpu,
    kDevMdec,
    kDevCount,
};

inline constexpr uint32_t kPsxNoEvent = 0xFFFFFFFFu;

inline constexpr PsxDevice kPsxDevices[kDevCount] = {
    {"vblank", interrupts_advance_cycles, interrupts_cycles_to_vblank_event,
     [](uint32_t mask) { return (mask & (1u << PSX_IRQ_VBLANK)) ? interrupts_cycles_to_vblank() : kPsxNoEvent; },
     [](uint32_t) { return interrupts_cycles_to_vblank(); }, nullptr, nullptr, nullptr},
    {"timers", timers_advance, [] { return timers_cycles_to_irq(kPsxNoEvent); }, timers_cycles_to_irq,
     timers_cycles_to_irq, timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read},
    {"cdrom", cdrom_advance, [] { return cdrom_cycles_to_irq(kPsxNoEvent); }, cdrom_cycles_to_irq,
     cdrom_cycles_to_irq, cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read},
    {"dma", dma_advance, dma_cycles_to_internal_event, dma_cycles_to_irq, dma_cycles_to_deliverable_irq,
     dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read},
    {"sio", sio_advance, [] { return sio_cycles_to_irq(kPsxNoEvent); }, sio_cycles_to_irq, sio_cycles_to_irq,
     sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read},
    {"spu", [](uint32_t) { psx_spu_sample_event_service(); }, psx_spu_sample_event_cycles_to_next, nullptr,
     [](uint32_t mask) { return (mask & (1u << PSX_IRQ_SPU)) ? psx_spu_sample_event_cycles_to_next() : kPsxNoEvent; },
     spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read},
    {"gpu", nullptr, nullptr, nullptr, nullptr, gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read},
    {"mdec", nullptr, nullptr, nullptr, nullptr, mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read},
};

// The two orders differ and both are fixed: the CD-ROM advances before the DMA that drains it, the
// vblank and the SPU sample event last; horizons are asked vblank first.
inline constexpr PsxDeviceId kPsxAdvanceOrder[] = {kDevSio, kDevCdrom, kDevDma, kDevTimers, kDevVblank, kDevSpu};
inline constexpr PsxDeviceId kPsxHorizonOrder[] = {kDevVblank, kDevTimers, kDevCdrom, kDevDma, kDevSio, kDevSpu};

// Calls f(std::integral_constant<PsxDeviceId, id>) for every id of Order, in order.
template <const auto& Order, class F>
inline void psx_devices_each(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<PsxDeviceId, Order[I]>{}), ...);
    }(std::make_index_sequence<std::size(Order)>{});
}

// Advances every timed device by k cycles, in the advance order.
inline void psx_devices_advance(uint32_t k) {
    psx_devices_each<kPsxAdvanceOrder>([&](auto id) {
        constexpr auto fn = kPsxDevices[id].advance;
        if (fn != nullptr) fn(k);
    });
}

// The least answer of one horizon slot over the horizon order, compared unsigned.
template <auto PsxDevice::*Slot, class... A>
inline uint32_t psx_devices_min(A... args) {
    uint32_t h = kPsxNoEvent;
    psx_devices_each<kPsxHorizonOrder>([&](auto id) {
        constexpr auto fn = kPsxDevices[id].*Slot;
        if (fn != nullptr) {
            const uint32_t v = fn(args...);
            if (v < h) h = v;
        }
    });
    return h;
}
