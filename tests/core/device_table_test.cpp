#include "core/device_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "exec_test_util.h"

namespace {

using DeviceTable = ExecMachine;

// The service steps devices in one order and asks their horizons in another; both are fixed.
static_assert(kPsxAdvanceOrder[0] == kDevSio && kPsxAdvanceOrder[2] == kDevDma && kPsxAdvanceOrder[5] == kDevSpu);
static_assert(kPsxHorizonOrder[0] == kDevVblank && kPsxHorizonOrder[3] == kDevDma && kPsxHorizonOrder[5] == kDevSpu);

TEST_F(DeviceTable, EverySnapshotSlotRoundTripsAtItsCountedSize) {
    struct Case {
        PsxDeviceId id;
        uint32_t bytes;  // 0: the size depends on the state
        bool same_bytes;  // what was read writes back the same bytes
    };
    const Case cases[] = {
        {kDevVblank, 12, true}, {kDevTimers, 48, true}, {kDevCdrom, 4935, true}, {kDevDma, 253, true},
        {kDevSio, 557, true},   {kDevSpu, 3120, true}, {kDevGpu, 288, true},
        {kDevMdec, 0, false},  // its colour age is taken again relative to the loading time
    };
    int with_slot = 0;
    for (int id = 0; id < kDevCount; ++id) {
        const PsxDevice& d = g_psx_devices[id];
        if (!d.snapshot_bytes) {
            EXPECT_EQ(d.snapshot_write, nullptr) << d.name;
            EXPECT_EQ(d.snapshot_read, nullptr) << d.name;
            continue;
        }
        ++with_slot;
        const uint32_t n = d.snapshot_bytes();
        const Case* c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.id == id; });
        ASSERT_NE(c, std::end(cases)) << d.name;
        if (c->bytes) {
            EXPECT_EQ(n, c->bytes) << d.name;
        }
        std::vector<uint8_t> a(n, 0xCD), b(n, 0xAB);
        d.snapshot_write(a.data());
        EXPECT_EQ(d.snapshot_read(a.data(), n - 1), 0) << d.name;
        EXPECT_EQ(d.snapshot_read(nullptr, n), 0) << d.name;
        ASSERT_EQ(d.snapshot_read(a.data(), n), 1) << d.name;
        d.snapshot_write(b.data());
        if (c->same_bytes) {
            EXPECT_EQ(a, b) << d.name;
        }
    }
    EXPECT_EQ(with_slot, static_cast<int>(std::size(cases)));
}

TEST_F(DeviceTable, IdleHorizonCountsTheSampleEventOnlyUnderItsMask) {
    // With nothing else pending, the vblank bounds every horizon.
    const uint32_t vblank = interrupts_cycles_to_vblank();
    EXPECT_EQ(psx_devices_min<&PsxDevice::cycles_to_event>(), std::min(vblank, psx_spu_sample_event_cycles_to_next()));
    EXPECT_EQ(psx_devices_min<&PsxDevice::cycles_to_irq>(0), kPsxNoEvent);  // the vblank needs I_MASK bit 0
    EXPECT_EQ(psx_devices_min<&PsxDevice::cycles_to_irq>(1), vblank);
    EXPECT_EQ(psx_devices_min<&PsxDevice::cycles_to_deliverable_irq>(0), vblank);  // it runs the frontend anyway
}

}  // namespace
