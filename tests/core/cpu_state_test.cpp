#include <cstring>

#include "core_test_machine.h"

namespace {

TEST(CpuStateLayout, RegisterBlockIs524BytesInContractOrder) {
    EXPECT_EQ(offsetof(CPUState, r), 0u);
    EXPECT_EQ(offsetof(CPUState, pc), 128u);
    EXPECT_EQ(offsetof(CPUState, cop0), 140u);
    EXPECT_EQ(offsetof(CPUState, gte_ctrl) + sizeof(CPUState::gte_ctrl), kCpuStateRegisterBlockSize);
    EXPECT_EQ(sizeof(CPUState::reg_delay), 33u);
}

using CpuState = CoreMachine;

TEST_F(CpuState, InitialStateIsResetVectorWithBevAndBusHooks) {
    CPUState c;
    std::memset(&c, 0xA5, sizeof c);
    psx_cpu_state_init(&c);
    EXPECT_EQ(c.pc, 0xBFC00000u);
    EXPECT_EQ(c.cop0[COP0_SR], 0x00400000u);
    EXPECT_EQ(c.pending_load_reg, 32);
    EXPECT_EQ(c.last_load_reg, 0);
    EXPECT_EQ(c.delay_index, 0);
    EXPECT_EQ(c.muldiv_ready, 0u);
    for (uint32_t v : c.r) EXPECT_EQ(v, 0u);
    EXPECT_EQ(c.read32, &psx_read_word);
    EXPECT_EQ(c.write32, &psx_write_word);
    EXPECT_EQ(c.read16, &psx_read_half);
    EXPECT_EQ(c.write16, &psx_write_half);
    EXPECT_EQ(c.read8, &psx_read_byte);
    EXPECT_EQ(c.write8, &psx_write_byte);
    for (uint32_t t : g_psx_icache_tv) ASSERT_EQ(t, 1u);  // cache emptied
}

TEST_F(CpuState, BindingLetsBusAndInterruptsUseSrAndCauseInPlace) {
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);
    psx_write_word(0x1F801074, 1u << PSX_IRQ_TIMER0);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0x400u);
    cpu.cop0[COP0_SR] |= 0x10000;  // isolate cache
    EXPECT_EQ(memory_get_sr(), cpu.cop0[COP0_SR]);
}

TEST_F(CpuState, ResyncAfterRestoreClearsLoadDelayAndAlignsReadiness) {
    std::memset(cpu.reg_delay, 7, sizeof cpu.reg_delay);
    cpu.delay_index = 5;
    cpu.last_load_reg = 3;
    cpu.pending_load_reg = 9;
    cpu.pending_load_delay = 5;
    cpu.muldiv_ready = 1;
    cpu.gte_ready = 99999;
    g_psx_cyc_bb_defer = 3;
    g_psx_cyc_batch = 12;
    psx_cycle_count = 123456;
    psx_cycles_resync_after_restore(&cpu);
    for (uint8_t d : cpu.reg_delay) EXPECT_EQ(d, 0);
    EXPECT_EQ(cpu.delay_index, 0);
    EXPECT_EQ(cpu.last_load_reg, 32);
    EXPECT_EQ(cpu.pending_load_reg, 32);
    EXPECT_EQ(cpu.pending_load_delay, 0u);
    EXPECT_EQ(cpu.muldiv_ready, 123456u);
    EXPECT_EQ(cpu.gte_ready, 123456u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    psx_cycles_resync_after_restore(nullptr);  // no CPU state: cycle side only
}

}  // namespace
