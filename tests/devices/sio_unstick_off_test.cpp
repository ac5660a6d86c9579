// The card driver workaround switched off (PSX_ZEQ_CARD_UNSTICK=0, set before the switch is
// first read): no pulse and no held I_MASK write, while the recorder still records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devices/memcard.h"
#include "memcard_test_util.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

const int s_switch_off = ::setenv("PSX_ZEQ_CARD_UNSTICK", "0", 1);

TEST(CardUnstickOff, NoPulseNoHoldButEventsAreRecorded) {
    ASSERT_EQ(s_switch_off, 0);
    memcard_test::TempDir dir;
    reset_world();
    memcard_init_slots(dir.str().c_str(), nullptr);
    EXPECT_EQ(abandoned_read_then_wait(), 0u);
    EXPECT_EQ(sio_get_card_unstick_pulses(), 0u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
    EXPECT_TRUE(sio_card_handoff_armed());
    uint32_t count = 0;
    const CardHandoffEvent* ev = sio_get_card_handoff(nullptr, &count);
    ASSERT_GE(count, 3u);  // tx 81, tx 52, probe_abort
    EXPECT_EQ(ev[0].kind, kHandoffTx);
    EXPECT_EQ(ev[0].byte, 0x81);
    bool probe = false;
    for (uint32_t i = 0; i < count; ++i) probe |= ev[i].kind == kHandoffProbeAbort;
    EXPECT_TRUE(probe);
}

}  // namespace
