#pragma once
// The device table: every device's own functions under the same verbs, so that the device service,
// the idle skip and the save states walk one list instead of naming each device. A slot a device
// does not have is null and is skipped.
//
// Walks are unrolled at compile time over the fixed orders below.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>


struct PsxDevice {
    const char* name = nullptr;
    // Step by cycles; the cycle counter already holds the new time.
    void (*advance)(uint32_t cycles) = nullptr;
    // Cycles to the next internal event: the service must not step past it in one advance.
    uint32_t (*cycles_to_event)() = nullptr;
    // Cycles to the next interrupt raised among the I_MASK-style mask's sources.
    uint32_t (*cycles_to_irq)(uint32_t mask) = nullptr;
    // Cycles to the next event that can end an idle loop under I_MASK: an interrupt that will be
    // delivered, or the vblank (which runs the frontend whatever the mask).
    uint32_t (*cycles_to_deliverable_irq)(uint32_t mask) = nullptr;
    // Snapshot trio; the reader refuses (0) a buffer of the wrong size.
    uint32_t (*snapshot_bytes)() = nullptr;
    void (*snapshot_write)(uint8_t* buf) = nullptr;
    int (*snapshot_read)(const uint8_t* buf, uint32_t size) = nullptr;
    // Whether advancing it before its next event only counts down to that event, so that steps
    // taken later in one advance come to the same (null: always).
    int (*steady)() = nullptr;
};

enum PsxDeviceId : uint8_t {
    kDevVblank,  // interrupt controller: I_STAT, I_MASK, the vblank and the scheduled events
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

// Core's own rows (vblank, timers, DMA) are filled from the start; the CD-ROM, serial port, SPU,
// GPU and MDEC fill theirs when they register. A row not registered has its name only.
extern PsxDevice g_psx_devices[kDevCount];
void psx_register_device(PsxDeviceId id, const PsxDevice& row);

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
        const auto fn = g_psx_devices[id].advance;
        if (fn != nullptr) fn(k);
    });
}

// The least answer of one horizon slot over the horizon order, compared unsigned.
template <auto PsxDevice::*Slot, class... A>
inline uint32_t psx_devices_min(A... args) {
    uint32_t h = kPsxNoEvent;
    psx_devices_each<kPsxHorizonOrder>([&](auto id) {
        const auto fn = g_psx_devices[id].*Slot;
        if (fn != nullptr) {
            const uint32_t v = fn(args...);
            if (v < h) h = v;
        }
    });
    return h;
}
